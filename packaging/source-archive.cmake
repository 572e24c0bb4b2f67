# Run by CPack once it has made a package. Of a source package, CPack
# records the packing user's ids and names as the owner of every entry, and
# adds the entries in the order that the file system lists them (CMake 4.3
# takes the ids from CPACK_ARCHIVE_UID and CPACK_ARCHIVE_GID, but keeps the
# names), so that another user or file system gives another package. It is
# packed again here by GNU tar, as reproducible builds pack: every entry
# owned by root, in the order of its name, dated SOURCE_DATE_EPOCH, with the
# modes that CPack gave it, and compressed without gzip's own name and date.
if(NOT CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME)
    return()
endif()
if(NOT CPACK_GAME_MENU_TAR OR NOT CPACK_GAME_MENU_GZIP)
    message(FATAL_ERROR "The source package is packed again by GNU tar and gzip, "
        "and one was not found when the build was configured")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(unpacked "${package}.unpacked")
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    execute_process(
        COMMAND "${CPACK_GAME_MENU_TAR}" --extract --preserve-permissions
            --file "${package}" --directory "${unpacked}"
        COMMAND_ERROR_IS_FATAL ANY)
    # CPack's archive holds no entry of the folder that all the others are
    # in, which the unpacking then makes as the umask has it; a package's
    # directories are 0755.
    file(CHMOD "${unpacked}/${CPACK_SOURCE_PACKAGE_FILE_NAME}" PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    execute_process(
        COMMAND "${CPACK_GAME_MENU_TAR}" --create --format=gnu --sort=name
            --owner=root:0 --group=root:0 "--mtime=@$ENV{SOURCE_DATE_EPOCH}"
            --file - --directory "${unpacked}" "${CPACK_SOURCE_PACKAGE_FILE_NAME}"
        COMMAND "${CPACK_GAME_MENU_GZIP}" --no-name --best
        OUTPUT_FILE "${package}"
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${unpacked}")
endforeach()
