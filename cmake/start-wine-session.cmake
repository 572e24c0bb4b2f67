# WINEPREFIX=<prefix> cmake -DWINE=<wine> -DWINESERVER=<wineserver> -DREGISTRY=<file>
#       -DDRIVE=<letter>: -DDRIVE_FOLDER=<folder> -DSERVER_TEMPORARY=<folder>
#       -P start-wine-session.cmake
#
# Starts a wine server that stays up and boots the prefix under it, maps
# the drive <letter>: to <folder>, then exports the user's part of the
# registry, as the session finds it, into <file>. None of them gets a pipe
# to inherit: all their streams are /dev/null.
function(run_detached)
    execute_process(COMMAND ${ARGN}
        INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
        RESULT_VARIABLE status)
    set(status ${status} PARENT_SCOPE)
endfunction()

function(run_detached_or_fail)
    run_detached(${ARGN})
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command}: ${status}")
    endif()
endfunction()

# A session left over from an interrupted test run would refuse a new
# server: it is ended, as the test that ends a session ends it.
include("${CMAKE_CURRENT_LIST_DIR}/stop-wine-session.cmake")

# The server needs the prefix directory to exist; wineboot fills it.
file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
run_detached_or_fail(${WINESERVER} --persistent)
run_detached_or_fail(${WINE} wineboot --init)
# Wine takes its drives from the links of dosdevices, as it meets them.
file(CREATE_LINK "${DRIVE_FOLDER}" "$ENV{WINEPREFIX}/dosdevices/${DRIVE}" SYMBOLIC)
run_detached_or_fail(${WINE} reg export HKEY_CURRENT_USER "${REGISTRY}" /y)
