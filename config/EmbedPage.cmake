# korvelle_embed_page(<out-var> FUNCTION <name> [DIST <folder>] [PLACEHOLDER <text>] [DEPENDS ...])
# Generates a C++ source defining `std::span<const PageFile> korvelle::config::<name>()`, the table
# of the built page in <folder> (index.html and one assets/<name>.js), brotli-compressed. Without
# DIST the table is empty. <out-var> receives the generated source's path.
function(korvelle_embed_page out_var)
  cmake_parse_arguments(ARG "" "FUNCTION;DIST;PLACEHOLDER" "DEPENDS" ${ARGN})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${ARG_FUNCTION}.cpp")
  set(args --function ${ARG_FUNCTION} --output "${output}")
  if(ARG_DIST)
    list(APPEND args --dist "${ARG_DIST}")
  endif()
  if(ARG_PLACEHOLDER)
    list(APPEND args --placeholder "${ARG_PLACEHOLDER}")
  endif()
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/generated")
  add_custom_command(OUTPUT "${output}"
                     COMMAND korvelle_embed_page ${args}
                     DEPENDS korvelle_embed_page ${ARG_DEPENDS}
                     COMMENT "Embedding the page files (${ARG_FUNCTION})"
                     VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
