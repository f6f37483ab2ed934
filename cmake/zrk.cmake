# Tests reach loopback fakes only: no proxy from the developer's environment
# may stand between them.
set(ZRK_TEST_ENV
  "http_proxy=" "https_proxy=" "HTTPS_PROXY=" "all_proxy=" "ALL_PROXY="
  "no_proxy=localhost,.localhost,127.0.0.1,::1" "NO_PROXY=localhost,.localhost,127.0.0.1,::1")

# zrk_test(NAME SOURCES... LIBS ...): one GoogleTest binary, tests discovered by CTest.
function(zrk_test name)
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${ZRK_TEST_ENV}")
endfunction()

# zrk_netns_test(NAME TARGET [ARGS...] [TIMEOUT s]): runs a built test binary again inside
# a private network namespace (testing/netns-run), where a fake may own
# port 443. Skipped (77) where no namespace can be made.
function(zrk_netns_test name target)
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/testing/netns-run $<TARGET_FILE:${target}> ${T_UNPARSED_ARGUMENTS})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${ZRK_TEST_ENV}")
endfunction()

# zrk_mountns_test(NAME TARGET [ARGS...]): runs a built test binary again
# inside a private mount namespace (testing/mountns-run), where it may mount
# a directory read-only. Skipped (77) where no namespace can be made.
function(zrk_mountns_test name target)
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/testing/mountns-run $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 ENVIRONMENT "${ZRK_TEST_ENV}")
endfunction()
