# Tests reach loopback fakes only: no proxy from the developer's environment
# may stand between them.
set(ZRK_TEST_ENV
  "http_proxy=" "https_proxy=" "HTTPS_PROXY=" "all_proxy=" "ALL_PROXY="
  "no_proxy=localhost,.localhost,127.0.0.1,::1" "NO_PROXY=localhost,.localhost,127.0.0.1,::1")

# zrk_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...]): a static library
# whose headers are included from the project root ("core/base/error.hpp").
# DEPS are the libraries its files include, the project's own and outside ones
# its headers use; they are public, so the build's graph is the architecture.
# PRIVATE_DEPS are outside libraries only its sources use.
function(zrk_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
endfunction()

# The flags of the tests' own code, the same for the precompiled header and
# for every test program that reuses it: without UBSan, which doubles its
# compile time (the code under test keeps it, and AddressSanitizer stays on
# everywhere), and with the launcher that lets ccache cache such units.
function(zrk_test_code target)
  if(ZRK_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(ZRK_TEST_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${ZRK_TEST_LAUNCHER}")
  endif()
endfunction()

# One precompiled header for every test program: GoogleTest, the JSON library
# and the project headers most test files include, parsed once instead of in
# every unit (a fifth of a test unit's compile time). Its flags are the test
# programs' own, so that each can reuse it.
if(ZRK_BUILD_TESTS)
  file(WRITE ${CMAKE_BINARY_DIR}/zrk_test_pch.cpp "")
  add_library(zrk_test_pch OBJECT ${CMAKE_BINARY_DIR}/zrk_test_pch.cpp)
  target_include_directories(zrk_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zrk_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(zrk_test_pch PRIVATE
    <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <regex> <set>
    <sstream> <string> <string_view> <thread> <variant> <vector>
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
    ${PROJECT_SOURCE_DIR}/core/json/json.hpp ${PROJECT_SOURCE_DIR}/core/json/value.hpp
    ${PROJECT_SOURCE_DIR}/core/file/file.hpp ${PROJECT_SOURCE_DIR}/core/http/http.hpp
    ${PROJECT_SOURCE_DIR}/testing/fake_server.hpp)
  # ccache caches a unit that uses a precompiled header only when told to
  # overlook what such a header can hide (its macros, __TIME__).
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(ZRK_TEST_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  zrk_test_code(zrk_test_pch)
endif()

# zrk_test(NAME SOURCES... LIBS ... [SHARDS n] [COST s] [TIMEOUT s]): one GoogleTest
# program, run by CTest as SHARDS entries (NAME, or NAME_0 ... NAME_<n-1>),
# each one process over its share of the cases. One process per case would
# pay the start-up of a sanitized program a thousand times, and listing the
# cases at build time costs as much again. COST (seconds, roughly) lets CTest
# start the long entries first on a clean tree, which has no timings of its own.
function(zrk_test name)
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  zrk_unity_groups(TARGET ${name} SOURCES ${T_SOURCES})
  zrk_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM zrk_test_pch)
  zrk_sharded_test(${name} ${name} SHARDS "${T_SHARDS}" COST "${T_COST}" TIMEOUT "${T_TIMEOUT}")
endfunction()

# zrk_sharded_test(NAME TARGET [SHARDS n] [COST s] [TIMEOUT s] [LAUNCHER cmd...] [ARGS ...]):
# the CTest entries of one test program (see zrk_test); launchers run one inside the other.
function(zrk_sharded_test name target)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "LAUNCHER;ARGS" ${ARGN})
  if(NOT T_COST)
    set(T_COST 1)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  # An entry runs a whole program (or a share of it).
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # Brief output: a failing entry shows its failures, not a thousand passes.
  set(env ${ZRK_TEST_ENV} "GTEST_BRIEF=1")
  if(T_SHARDS EQUAL 1)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${target}> ${T_ARGS})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT} COST ${T_COST}
      ENVIRONMENT "${env}")
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}_${i} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${target}> ${T_ARGS})
    set_tests_properties(${name}_${i} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT} COST ${T_COST}
      ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# zrk_netns_test(NAME TARGET [ARGS...] [SHARDS n] [COST s] [TIMEOUT s]): runs a built
# test program again inside a private network namespace (testing/netns-run),
# where a fake may own port 443. Skipped (77) where no namespace can be made.
function(zrk_netns_test name target)
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "" ${ARGN})
  zrk_sharded_test(${name} ${target} SHARDS "${T_SHARDS}" COST "${T_COST}" TIMEOUT "${T_TIMEOUT}"
                   LAUNCHER ${PROJECT_SOURCE_DIR}/testing/netns-run ARGS ${T_UNPARSED_ARGUMENTS})
endfunction()

# zrk_mountns_test(NAME TARGET [ARGS...]): runs a built test program again
# inside a private mount namespace (testing/mountns-run), where it may mount
# a directory read-only. Skipped (77) where no namespace can be made.
function(zrk_mountns_test name target)
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  zrk_sharded_test(${name} ${target} LAUNCHER ${PROJECT_SOURCE_DIR}/testing/mountns-run ARGS ${ARGN})
endfunction()
