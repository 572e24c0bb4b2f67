# read_changelog(<changelog> <version-var> <epoch-var>) reads the newest entry
# of a Debian <changelog>: its version, and its date as seconds since the
# epoch, as Debian's own tools derive SOURCE_DATE_EPOCH from it. The release
# is described there once, and the build takes both from it. A new entry
# changes them: configure again.

# Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
function(_days_since_epoch var year month day)
    # Counted from March, so that the leap day ends a year.
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month "${month} + 9")
    else()
        math(EXPR month "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era
        "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
    set(${var} ${days} PARENT_SCOPE)
endfunction()

function(read_changelog changelog version_var epoch_var)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")

    # "game-menu (1.0.0) unstable; urgency=medium"; the version is a CMake
    # one, of numbers and dots.
    file(STRINGS "${changelog}" headings REGEX "^[^ ]")
    list(GET headings 0 newest)
    if(NOT newest MATCHES "^[a-z0-9][a-z0-9+.-]* \\(([0-9]+(\\.[0-9]+)*)\\) ")
        message(FATAL_ERROR "${changelog}: the newest entry does not start like "
            "\"game-menu (1.0.0) unstable; urgency=medium\": ${newest}")
    endif()
    set(version "${CMAKE_MATCH_1}")

    # " -- Name <address>  Tue, 22 Dec 2026 02:00:00 +0000"
    file(STRINGS "${changelog}" trailers REGEX "^ -- ")
    list(GET trailers 0 newest)
    set(two "([0-9][0-9])")
    set(day "[A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])")
    if(NOT newest MATCHES ">  ${day} ${two}:${two}:${two} ([+-])${two}${two}$")
        message(FATAL_ERROR "${changelog}: the newest entry has no date like "
            "\"Tue, 22 Dec 2026 02:00:00 +0000\": ${newest}")
    endif()
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${CMAKE_MATCH_2}" month)
    if(month LESS 0)
        message(FATAL_ERROR "${changelog}: no month ${CMAKE_MATCH_2}")
    endif()
    math(EXPR month "${month} + 1")
    # math() reads 08 as eight, not as octal.
    _days_since_epoch(days ${CMAKE_MATCH_3} ${month} ${CMAKE_MATCH_1})
    math(EXPR epoch "${days} * 86400
        + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}
        - (${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")

    set(${version_var} ${version} PARENT_SCOPE)
    set(${epoch_var} ${epoch} PARENT_SCOPE)
endfunction()
