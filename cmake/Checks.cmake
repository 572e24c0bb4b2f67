# add_check(<label> <name> COMMAND <command>...
#           [LABELS <label>...] [TOOLS <tool>...] [FILES <path>...]
#           [ENVIRONMENT <var>=<value>...]
#           [FIXTURES_SETUP <fixture>] [FIXTURES_CLEANUP <fixture>]
#           [FIXTURES_REQUIRED <fixture>...] [PASS_REGULAR_EXPRESSION <regex>]
#           [PROCESSORS <processes>] [TIMEOUT <seconds>] [RESOURCE_LOCK <resource>] [WINE])
#
# Registers the test <label>.<name>, labelled <label> and the further LABELS.
# CTest is told that it runs PROCESSORS processes at once (1 unless given),
# and counts it as hung after TIMEOUT seconds. Unless TIMEOUT is given, that
# is CHECK_TIMEOUT where the caller sets it, and else 120. CTest runs it while
# no other test of the RESOURCE_LOCK runs, and counts it as skipped when it
# exits with 77, which a check script does when a tool it runs is missing
# (except in CI, where it fails instead); configure says which of the TOOLS
# it cannot find, and which of the FILES of the system that they read are
# not there, and so which tests will be skipped. A PASS_REGULAR_EXPRESSION
# passes the test when its output matches, instead of when it exits with 0.
# With WINE the test runs in the build's wine session (WineTestSession.cmake):
# it gets the session's environment, and needs the session unless it is what
# starts or ends it.
function(add_check label name)
    cmake_parse_arguments(PARSE_ARGV 2 arg "WINE"
        "FIXTURES_SETUP;FIXTURES_CLEANUP;PASS_REGULAR_EXPRESSION;PROCESSORS;TIMEOUT;RESOURCE_LOCK"
        "COMMAND;LABELS;TOOLS;FILES;ENVIRONMENT;FIXTURES_REQUIRED")
    if(NOT DEFINED arg_PROCESSORS)
        set(arg_PROCESSORS 1)
    endif()
    if(NOT DEFINED arg_TIMEOUT AND DEFINED CHECK_TIMEOUT)
        set(arg_TIMEOUT ${CHECK_TIMEOUT})
    elseif(NOT DEFINED arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    set(test "${label}.${name}")
    set(labels ${label} ${arg_LABELS})
    add_test(NAME "${test}" COMMAND ${arg_COMMAND})
    # Where it makes its temporary files: a test killed before it removed
    # them leaves them in the build tree.
    set(environment ${arg_ENVIRONMENT} "GAME_MENU_TEST_TEMP=${CMAKE_CURRENT_BINARY_DIR}/temporary")
    set(required ${arg_FIXTURES_REQUIRED})
    set(modification "")
    if(arg_WINE)
        list(APPEND environment ${WINE_TEST_ENVIRONMENT})
        set(modification ${WINE_TEST_ENVIRONMENT_MODIFICATION})
        if(NOT arg_FIXTURES_SETUP STREQUAL "wine" AND NOT arg_FIXTURES_CLEANUP STREQUAL "wine")
            list(APPEND required wine)
        endif()
    endif()
    set_tests_properties("${test}" PROPERTIES
        LABELS "${labels}"
        TIMEOUT ${arg_TIMEOUT}
        PROCESSORS ${arg_PROCESSORS}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "${environment}"
        ENVIRONMENT_MODIFICATION "${modification}"
        FIXTURES_REQUIRED "${required}"
        FIXTURES_SETUP "${arg_FIXTURES_SETUP}"
        FIXTURES_CLEANUP "${arg_FIXTURES_CLEANUP}")
    if(DEFINED arg_RESOURCE_LOCK)
        set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "${arg_RESOURCE_LOCK}")
    endif()
    if(DEFINED arg_PASS_REGULAR_EXPRESSION)
        set_tests_properties("${test}" PROPERTIES
            PASS_REGULAR_EXPRESSION "${arg_PASS_REGULAR_EXPRESSION}")
    endif()
    # A test finds its tools on the path, and only there; each configure
    # looks again, so that a tool installed since is found. find_program
    # does not look where its variable holds a path already.
    set(missing "")
    foreach(tool IN LISTS arg_TOOLS)
        unset(found)
        find_program(found "${tool}" NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
        if(NOT found)
            list(APPEND missing "${tool}")
        endif()
    endforeach()
    foreach(file IN LISTS arg_FILES)
        if(NOT EXISTS "${file}")
            list(APPEND missing "${file}")
        endif()
    endforeach()
    if(missing)
        list(JOIN missing " and " missing)
        message(STATUS "${missing} not found: ${test} will be skipped, or fail where CI is set")
    endif()
endfunction()
