# With the sanitizers on (the dev and fuzz presets) libfyaml is compiled here
# from Debian's source of the installed version (unpacked by scripts/setup)
# with the project's flags, so that the sanitizers, and the fuzzer's coverage,
# reach into the library: Debian's archive is not instrumented, and its
# out-of-bounds reads went unseen. Other builds link Debian's archive.
if(NOT ZRK_SANITIZE)
  return()
endif()
string(REGEX REPLACE "-[^-]*$" "" _fy_version "${FYAML_VERSION}")
set(ZRK_FYAML_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/deps/libfyaml-${_fy_version}" CACHE PATH
    "Unpacked source of the installed libfyaml, built with the sanitizers")
if(NOT EXISTS "${ZRK_FYAML_SOURCE_DIR}/src/lib/fy-parse.c")
  message(FATAL_ERROR "no source of libfyaml ${_fy_version} in ${ZRK_FYAML_SOURCE_DIR}: run scripts/setup")
endif()
enable_language(C)
set(_fy ${ZRK_FYAML_SOURCE_DIR}/src)
add_library(zrk_fyaml STATIC
  ${_fy}/lib/fy-parse.c ${_fy}/lib/fy-utf8.c ${_fy}/lib/fy-types.c ${_fy}/lib/fy-diag.c
  ${_fy}/lib/fy-dump.c ${_fy}/lib/fy-atom.c ${_fy}/lib/fy-ctype.c ${_fy}/lib/fy-token.c
  ${_fy}/lib/fy-input.c ${_fy}/lib/fy-docstate.c ${_fy}/lib/fy-doc.c ${_fy}/lib/fy-docbuilder.c
  ${_fy}/lib/fy-emit.c ${_fy}/lib/fy-utils.c ${_fy}/lib/fy-event.c ${_fy}/xxhash/xxhash.c
  ${_fy}/lib/fy-accel.c ${_fy}/lib/fy-walk.c ${_fy}/lib/fy-path.c ${_fy}/lib/fy-composer.c)
# As its configure script defines them on this system.
target_compile_definitions(zrk_fyaml PRIVATE _GNU_SOURCE HAVE_QSORT_R=1 HAVE_DEVMODE=0
  VERSION="${_fy_version}")
target_include_directories(zrk_fyaml PUBLIC ${ZRK_FYAML_SOURCE_DIR}/include PRIVATE ${_fy}/lib ${_fy}/xxhash)
# Its warnings are not ours to fix; optimised a little, as the tests read
# large texts through it.
target_compile_options(zrk_fyaml PRIVATE -w $<$<CONFIG:Debug>:-O1>)
target_link_libraries(zrk_fyaml PUBLIC m)
set_property(TARGET PkgConfig::FYAML PROPERTY INTERFACE_LINK_LIBRARIES zrk_fyaml)
set_property(TARGET PkgConfig::FYAML PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${ZRK_FYAML_SOURCE_DIR}/include)
