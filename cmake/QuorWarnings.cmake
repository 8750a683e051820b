# Warnings for the project's own targets; third-party headers come in as SYSTEM.
function(quor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> $<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>
    -Wcast-align -Wunused -Woverloaded-virtual -Wno-missing-field-initializers)
endfunction()
