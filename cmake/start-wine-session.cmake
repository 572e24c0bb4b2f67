# WINEPREFIX=<prefix> cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DREGISTRY=<file>
#       -DDRIVE=<letter>: -DDRIVE_FOLDER=<folder> -DSERVER_TEMPORARY=<folder>
#       -P start-wine-session.cmake
#
# Starts a wine server that stays up and boots the prefix under it, maps
# the drive <letter>: to <folder>, then exports the user's part of the
# registry, as the session finds it, into <file>. None of them gets a pipe
# to inherit: what they say goes to a file beside the prefix, the log of
# the step that is made. A step that fails says what wine said there, ends
# the session and removes the prefix, which a boot that failed may have
# left half made, so that the next run boots it afresh.
set(log "$ENV{WINEPREFIX}.log")

function(run_detached_or_fail)
    execute_process(COMMAND ${ARGN}
        INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        file(READ "${log}" said)
        include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/stop-wine-session.cmake")
        file(REMOVE_RECURSE "$ENV{WINEPREFIX}")
        message(FATAL_ERROR "${command}: ${status}; what it said (${log}):\n${said}"
            "The prefix is removed, so that the next run boots it afresh.")
    endif()
endfunction()

# A session left over from an interrupted test run would refuse a new
# server: it is ended, as the test that ends a session ends it.
include("${CMAKE_CURRENT_LIST_DIR}/stop-wine-session.cmake")

# The server needs the prefix directory to exist; wineboot fills it.
file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
# fontconfig takes the next of its cache folders, the one in the home,
# where it fails to make the first: as it does where two programs make it
# at once, as the tests' first runs of wine may. It is made before them,
# where the session gives it a folder.
if(DEFINED ENV{XDG_CACHE_HOME})
    file(MAKE_DIRECTORY "$ENV{XDG_CACHE_HOME}/fontconfig")
endif()
run_detached_or_fail(${WINESERVER} --persistent)
run_detached_or_fail(${WINE} wineboot --init)
# Wine takes its drives from the links of dosdevices, as it meets them.
file(CREATE_LINK "${DRIVE_FOLDER}" "$ENV{WINEPREFIX}/dosdevices/${DRIVE}" SYMBOLIC)
run_detached_or_fail(${WINE} reg export HKEY_CURRENT_USER "${REGISTRY}" /y)
