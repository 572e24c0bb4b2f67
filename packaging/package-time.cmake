# Read by CPack before it packs, once for each package. The archives' entries
# carry SOURCE_DATE_EPOCH: one already in the environment wins, as everywhere,
# and must be well formed, since CPack would quietly pass over one that is
# not; otherwise they get the release's own, the date of the changelog's
# newest entry, which configure read.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/SourceDateEpoch.cmake")
source_date_epoch(epoch "${CPACK_GAME_MENU_SOURCE_DATE_EPOCH}")
# A zip entry also holds that time in local time; packed in UTC, it is the
# same wherever it is packed.
set(ENV{TZ} UTC)

# The source package is made as a .tar.gz alone, which source-archive.cmake
# packs again so that every build gives the same bytes: another generator
# would give a package whose name says something else than what it holds.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME
        AND NOT CPACK_GENERATOR STREQUAL "TGZ")
    message(FATAL_ERROR "The source package is made as a .tar.gz alone (the generator TGZ), "
        "which every build packs to the same bytes; ${CPACK_GENERATOR} is not made")
endif()

# The source package of a git checkout holds the files that git tracks, not
# the whole source tree less a list of what to leave out.
if(CPACK_PACKAGE_FILE_NAME STREQUAL CPACK_SOURCE_PACKAGE_FILE_NAME
        AND EXISTS "${CPACK_GAME_MENU_SOURCE_DIR}/.git")
    if(NOT CPACK_GAME_MENU_GIT)
        message(FATAL_ERROR "${CPACK_GAME_MENU_SOURCE_DIR} is a git checkout, whose source package "
            "holds the files that git tracks, and git was not found when it was configured")
    endif()
    set(CPACK_INSTALLED_DIRECTORIES "")
    set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/tracked-files.cmake")
endif()
