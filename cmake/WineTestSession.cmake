# One wine session for all the tests of a build whose programs run under wine.
#
# wine creates its prefix on its first start, and parallel first starts race
# to create it. Each start that finds no wine server running also starts the
# server and wine's own background processes, which inherit the test's output
# pipes and hold them open after the program has ended, so the test never sees
# the end of its output. A setup test therefore boots a prefix in the build
# tree with a server that stays up, their output going nowhere; every test
# then joins that session, and a cleanup test ends it.
#
# add_wine_test_session(<fixture>) adds the tests <fixture>.start and
# <fixture>.stop; join_wine_test_session(<fixture> <test>...) makes the
# tests run in that session.

find_program(WINESERVER_EXECUTABLE wineserver REQUIRED)

set(WINE_TEST_ENVIRONMENT
    "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix"
    WINEDEBUG=-all
    # No offer to install Mono or Gecko, which no console program needs.
    "WINEDLLOVERRIDES=mscoree,mshtml=")

function(add_wine_test_session fixture)
    add_test(NAME ${fixture}.start
        COMMAND "${CMAKE_COMMAND}"
            "-DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}"
            "-DWINESERVER=${WINESERVER_EXECUTABLE}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/start-wine-session.cmake")
    add_test(NAME ${fixture}.stop COMMAND "${WINESERVER_EXECUTABLE}" --kill)
    set_tests_properties(${fixture}.start PROPERTIES FIXTURES_SETUP ${fixture})
    set_tests_properties(${fixture}.stop PROPERTIES FIXTURES_CLEANUP ${fixture})
    # The first boot of a prefix takes several seconds.
    set_tests_properties(${fixture}.start ${fixture}.stop PROPERTIES
        LABELS ${fixture} ENVIRONMENT "${WINE_TEST_ENVIRONMENT}" TIMEOUT 120)
endfunction()

function(join_wine_test_session fixture)
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${WINE_TEST_ENVIRONMENT}")
endfunction()
