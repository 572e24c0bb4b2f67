# Run by CPack once it has staged the files of a package, before it packs
# them. The install rules and CPack make directories with mkdir, which the
# umask of whoever packs takes bits away from; a package's directories are
# 0755 all the same. Files get their modes from the install rules.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
    DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
