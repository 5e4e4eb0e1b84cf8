# velkari_embed_table(TARGET NAME INPUT DIR DEPENDS ...)
# Turns a folder of built files into a static library with the perfect-hash lookup NAME_find(path),
# using the generator tools/embed builds for this machine. The stamp dependencies say when the
# folder changed; the generator rewrites its outputs only when their text changes, so an
# unchanged UI does not recompile the table.
find_program(GPERF gperf REQUIRED)

function(velkari_embed_table target name)
  cmake_parse_arguments(ARG "" "INPUT" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${out}/${name}_data.cpp ${out}/${name}.gperf
    COMMAND $<TARGET_FILE:velkari-embed> --input ${ARG_INPUT} --output-dir ${out} --name ${name}
    DEPENDS velkari-embed ${ARG_DEPENDS}
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/${name}_hash.cpp
    COMMAND ${GPERF} --output-file=${out}/${name}_hash.cpp ${out}/${name}.gperf
    DEPENDS ${out}/${name}.gperf
    COMMENT "Generating the perfect hash for ${name}"
    VERBATIM)
  add_library(${target} STATIC ${out}/${name}_data.cpp ${out}/${name}_hash.cpp)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  # gperf's output uses the register keyword and falls through switch cases on purpose.
  target_compile_options(${target} PRIVATE -w)
endfunction()
