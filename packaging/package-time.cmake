# Read by CPack before it packs. The archives' entries carry SOURCE_DATE_EPOCH:
# one already in the environment wins, as everywhere; otherwise they get the
# time that the build was configured with.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_GAME_MENU_SOURCE_DATE_EPOCH}")
endif()
# A zip entry also holds that time in local time; packed in UTC, it is the
# same wherever it is packed.
set(ENV{TZ} UTC)
