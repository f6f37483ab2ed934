# zrk_embed(TARGET target NAMESPACE ns BASE dir FILES f1 f2 ...): compiles the
# files (paths relative to BASE, which are also their names) into the target
# as read-only bytes, with a lookup function
#   std::optional<std::string_view> <ns>::EmbeddedFile(std::string_view name)
# declared in the generated header "<target>_embedded.hpp".
function(zrk_embed)
  cmake_parse_arguments(E "" "TARGET;NAMESPACE;BASE" "FILES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_TARGET})
  set(header ${dir}/${E_TARGET}_embedded.hpp)
  set(source ${dir}/${E_TARGET}_embedded.cpp)
  set(inputs)
  foreach(f IN LISTS E_FILES)
    list(APPEND inputs ${E_BASE}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -DNAMESPACE=${E_NAMESPACE} -DBASE=${E_BASE} "-DFILES=${E_FILES}"
            -DHEADER=${header} -DSOURCE=${source} -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${E_TARGET} files"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${source} ${header})
  target_include_directories(${E_TARGET} PRIVATE ${dir})
endfunction()
