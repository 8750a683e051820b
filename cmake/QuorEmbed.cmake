# quor_embed_file(<target> <symbol> <file>): compiles the bytes of <file> into
# <target> as `extern const unsigned char <symbol>[]` and
# `extern const std::size_t <symbol>_size`, regenerated whenever the file changes.
function(quor_embed_file target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/QuorEmbedRun.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/QuorEmbedRun.cmake
    COMMENT "Embedding ${file}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
