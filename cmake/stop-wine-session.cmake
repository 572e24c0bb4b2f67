# WINEPREFIX=<prefix> cmake -DWINESERVER=<wineserver> -DSERVER_TEMPORARY=<folder>
#       -P stop-wine-session.cmake
#
# Ends the wine session of the prefix where one runs, and removes the folder
# in which its server kept its socket and its lock, which would outlive it.
# Debian's wine makes that folder in <folder>, the temporary folder of the
# session's server, and names it in the prefix's file "wineserver" (seen
# with wine 8 and 10). Ending a session fails when there is none, which is
# fine.
foreach(step IN ITEMS --kill --wait)
    execute_process(COMMAND "${WINESERVER}" ${step}
        INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
endforeach()
set(record "$ENV{WINEPREFIX}/wineserver")
if(EXISTS "${record}")
    file(READ "${record}" folder)
    string(STRIP "${folder}" folder)
    if(folder MATCHES "^wine-[A-Za-z0-9]+$")
        file(REMOVE_RECURSE "${SERVER_TEMPORARY}/${folder}")
    endif()
endif()
