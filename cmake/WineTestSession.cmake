# One wine session for all the tests of a build whose programs run under wine.
#
# wine creates its prefix on its first start, and parallel first starts race
# to create it. Each start that finds no wine server running also starts the
# server and wine's own background processes, which inherit the test's output
# pipes and hold them open after the program has ended, so the test never sees
# the end of its output. A setup test therefore boots a prefix in the build
# tree with a server that stays up, their output going nowhere; every test
# that runs a program under wine joins that session, and a cleanup test ends it.
#
# The setup test maps the build tree to a drive of its own, WINE_BUILD_DRIVE,
# on which a path is ASCII and free of blanks whatever the checkout's:
# wine's cmd cuts a temporary folder's path at a blank. And it exports the
# user's part of the registry once the prefix is booted, as the session
# finds it, which the registry check holds every run of the session to.
#
# This sets these variables:
# - WINESERVER_EXECUTABLE, wine's server;
# - WINE_BUILD_DRIVE, the drive that the build tree is mapped to;
# - WINE_TEST_ENVIRONMENT, the environment of every test of the session;
# - WINE_TEST_ENVIRONMENT_MODIFICATION, what it takes away of the user's;
# - WINE_SESSION_START and WINE_SESSION_STOP, the commands of the tests
#   that start the session and end it;
# - WINE_REGISTRY_AT_START, the export of the registry.

# Wine's server: on the path, as Debian 12's and 13's wine put it, or beside
# wine's own libraries, where Debian's wine keeps it from wine 10's later
# packages on (lib/<triplet>/wine of wine's prefix, its i386 half's).
# Where it is not found, the tests are left out.
get_filename_component(wine_prefix "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
get_filename_component(wine_prefix "${wine_prefix}" DIRECTORY)
file(GLOB wine_libraries LIST_DIRECTORIES true "${wine_prefix}/lib/*/wine")
find_program(WINESERVER_EXECUTABLE wineserver HINTS ENV PATH ${wine_libraries})
if(NOT WINESERVER_EXECUTABLE)
    tool_missing("wine's server, wineserver,"
        "the tests are off, and the program is built without them")
    return()
endif()

set(WINE_TEST_ENVIRONMENT
    "WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine-prefix"
    # Where fontconfig, which wine's fonts take where fonts are installed,
    # keeps its cache: in the build tree, not in the user's home.
    "XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/wine-cache"
    WINEDEBUG=-all
    # No offer to install Mono or Gecko, which no console program needs; and
    # no menu builder, which would write the prefix's menus and file types
    # into the user's home, and its own keys into the registry a few seconds
    # after the boot. All three disabled ("d") in one entry: a semicolon
    # between two would split the CMake list.
    "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d")
# The wine server of Debian 13's wine 10 aborts wherever TMPDIR is set, so
# the session leaves it unset: the server keeps its socket and its lock in
# a folder of the system's temporary folder, where TMPDIR is unset /tmp,
# which ending the session removes.
set(WINE_TEST_ENVIRONMENT_MODIFICATION TMPDIR=unset:)
set(wine_server_temporary /tmp)
set(WINE_REGISTRY_AT_START "${CMAKE_CURRENT_BINARY_DIR}/wine-registry-at-start.reg")
set(WINE_BUILD_DRIVE g:)
set(WINE_SESSION_START "${CMAKE_COMMAND}"
    "-DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}"
    "-DDRIVE=${WINE_BUILD_DRIVE}"
    "-DDRIVE_FOLDER=${PROJECT_BINARY_DIR}"
    "-DWINESERVER=${WINESERVER_EXECUTABLE}"
    "-DREGISTRY=${WINE_REGISTRY_AT_START}"
    "-DSERVER_TEMPORARY=${wine_server_temporary}"
    -P "${CMAKE_CURRENT_LIST_DIR}/start-wine-session.cmake")
set(WINE_SESSION_STOP "${CMAKE_COMMAND}"
    "-DWINESERVER=${WINESERVER_EXECUTABLE}"
    "-DSERVER_TEMPORARY=${wine_server_temporary}"
    -P "${CMAKE_CURRENT_LIST_DIR}/stop-wine-session.cmake")
