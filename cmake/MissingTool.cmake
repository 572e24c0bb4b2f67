# tool_missing(<tool> <consequence>) tells in one line that <tool> was not
# found, and what the build does without it. Where CI is set, as CI services
# set it (to anything but empty, 0, false or no), every tool is installed and
# nothing may be left out: configure stops instead.
function(tool_missing tool consequence)
    string(TOLOWER "$ENV{CI}" ci)
    if(NOT ci MATCHES "^(|0|false|no)$")
        message(FATAL_ERROR "${tool} not found, and CI is set, where nothing is left out; "
            "elsewhere ${consequence}")
    endif()
    message(STATUS "${tool} not found: ${consequence}")
endfunction()
