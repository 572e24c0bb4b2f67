# gzip_file(<target> <input> <output>) adds <target>, built by default,
# which writes <input> compressed to <output>. Compressed the way Debian
# policy asks for documentation: at the highest level, and without the
# input's name and time, so that the same input always gives the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)

function(gzip_file target input output)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${GZIP_EXECUTABLE}" -9 --no-name --stdout "${input}" > "${output}"
        DEPENDS "${input}"
        COMMENT "Compressing ${output}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
