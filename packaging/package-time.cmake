# Read by CPack before it packs: a SOURCE_DATE_EPOCH already in the
# environment wins, as everywhere; otherwise the entries get the time that
# the build was configured with.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "${CPACK_GAME_MENU_SOURCE_DATE_EPOCH}")
endif()
