# Run by CPack as the install step of a source package made in a git
# checkout. It stages the files that git tracks, as the work tree holds them,
# and nothing else that lies there; each gets the mode that git records for
# it, so that the umask of the clone does not show either.
execute_process(
    COMMAND "${CPACK_GAME_MENU_GIT}" -C "${CPACK_GAME_MENU_SOURCE_DIR}" ls-files --stage
    OUTPUT_VARIABLE entries
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
# A semicolon would split an entry of the list that the lines become.
if(entries MATCHES ";")
    message(FATAL_ERROR "A tracked path holds a semicolon, which this packing cannot carry")
endif()
string(REPLACE "\n" ";" entries "${entries}")

set(read_write OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(executable ${read_write} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
foreach(entry IN LISTS entries)
    # "<mode> <object> <stage>\t<path>": a regular file whose name git did
    # not have to quote, in no conflict.
    if(NOT entry MATCHES "^(100644|100755) [0-9a-f]+ 0\t([^\"]+)$")
        message(FATAL_ERROR
            "Not a regular file with a plain name, which this packing cannot carry: ${entry}")
    endif()
    set(permissions ${read_write})
    if(CMAKE_MATCH_1 STREQUAL "100755")
        set(permissions ${executable})
    endif()
    set(path "${CMAKE_MATCH_2}")
    get_filename_component(directory "${path}" DIRECTORY)
    file(INSTALL "${CPACK_GAME_MENU_SOURCE_DIR}/${path}"
        DESTINATION "${CMAKE_INSTALL_PREFIX}/${directory}"
        PERMISSIONS ${permissions}
        MESSAGE_NEVER)
endforeach()
