# source_date_epoch(<var> <default>) sets <var> to SOURCE_DATE_EPOCH, the
# time that reproducible builds stamp on what they make, and sets it in the
# environment, where string(TIMESTAMP) and CPack read it. A value in the
# environment wins; as the variable's rule has it, an empty one counts as
# unset, and one that is not a non-negative decimal integer stops the run.
# Otherwise it is <default>.
function(source_date_epoch var default)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "")
        set(epoch "${default}")
        set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    elseif(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\"; it must be a non-negative "
            "decimal integer, the seconds since 1970-01-01 00:00 UTC, or unset or empty for "
            "the release's own date")
    endif()
    set(${var} "${epoch}" PARENT_SCOPE)
endfunction()
