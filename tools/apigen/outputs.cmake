include_guard(GLOBAL)

# zrk_apigen_outputs(ROOT_YAML SHARDS OUT_VAR): the files apigen writes for
# the catalogue ROOT_YAML, as names in its output folder: common.hpp,
# client.hpp, types.hpp, operations.hpp, common.cpp, then per area file listed
# under x-areas <id>.hpp and <id>_<n>.cpp for n in [0, SHARDS).
# This is the one list of them: the build compiles these files and hands the
# list to the generator, which writes exactly these and refuses a list that
# does not fit the catalogue. It is made here, at configure time, because the
# generator is built in the same build and cannot be asked before it is.
function(zrk_apigen_outputs root shards out_var)
  # The list of areas decides the generated files: editing it reconfigures.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${root})

  # Area files as listed under x-areas, one "  - <file>" line each (the
  # generator derives the same ids, and refuses the list if they differ).
  file(STRINGS ${root} root_lines)
  set(areas)
  set(inside OFF)
  foreach(line IN LISTS root_lines)
    if(line MATCHES "^x-areas:")
      set(inside ON)
    elseif(inside AND line MATCHES "^  - ([^ #]+)")
      get_filename_component(area_id ${CMAKE_MATCH_1} NAME_WLE)
      string(MAKE_C_IDENTIFIER ${area_id} area_id)
      list(APPEND areas ${area_id})
    elseif(inside AND line MATCHES "^[^ #]")
      set(inside OFF)
    endif()
  endforeach()

  set(files common.hpp client.hpp types.hpp operations.hpp common.cpp)
  math(EXPR last "${shards} - 1")
  foreach(area IN LISTS areas)
    list(APPEND files ${area}.hpp)
    foreach(n RANGE ${last})
      list(APPEND files ${area}_${n}.cpp)
    endforeach()
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()
