# Shared build helpers.

# Adds every folder below ROOT that holds a CMakeLists.txt (leaf folders only:
# a folder's CMakeLists.txt must not add its own subfolders).
function(vy_add_leaf_dirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(f IN LISTS lists)
    get_filename_component(d ${f} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
    add_subdirectory(${d} ${CMAKE_BINARY_DIR}/${rel})
  endforeach()
endfunction()

# GoogleTest's and GoogleMock's headers, parsed once per build and reused by every test program:
# they take longer to compile than most test sources. The owner is a program, as the tests are,
# so that its flags (position independent executable code) are theirs and the header stays valid.
function(_vy_gtest_pch)
  if(TARGET vy_gtest_pch)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/vy_gtest_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Owner of the test programs' precompiled header (GoogleTest, GoogleMock).\n")
  endif()
  add_executable(vy_gtest_pch ${src})
  target_link_libraries(vy_gtest_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_options(vy_gtest_pch PRIVATE ${VY_TEST_COMPILE_OPTIONS})
  # SDL's compile flags define _REENTRANT; a header made without it would not serve the test
  # programs that use SDL, so every test program defines it (glibc no longer looks at it).
  target_compile_definitions(vy_gtest_pch PRIVATE _REENTRANT)
  target_link_options(vy_gtest_pch PRIVATE ${VY_TEST_LINK_OPTIONS})
  target_precompile_headers(vy_gtest_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
endfunction()

# vy_add_gtest(NAME name SOURCES ... LIBS ... [LABELS unit|integration|slow ...] [TIMEOUT s]
#              [RESOURCE_LOCK name] [COST s])
# One GoogleTest program registered with CTest as one test per test case. RESOURCE_LOCK names
# something its cases share with other tests (they then never run beside those). COST is about
# how long a case runs in the sanitizer build, in seconds: ctest starts the costliest tests first
# when it has no timings of its own yet (a fresh build folder), so that a long test does not
# start last and hold up the end of the run. Slow programs' cases default to 40.
function(vy_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;RESOURCE_LOCK;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ${VY_TEST_UNITY} UNITY_BUILD_BATCH_SIZE 8)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_options(${T_NAME} PRIVATE ${VY_TEST_COMPILE_OPTIONS})
  target_link_options(${T_NAME} PRIVATE ${VY_TEST_LINK_OPTIONS})
  _vy_gtest_pch()
  target_precompile_headers(${T_NAME} REUSE_FROM vy_gtest_pch)
  target_compile_definitions(${T_NAME} PRIVATE _REENTRANT
    VY_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VY_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VY_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VY_PYTHON="${Python3_EXECUTABLE}")
  # Test cases that compute take one of the machine's "cpu" slots when ctest runs with a resource
  # spec (.ci/run gives it one slot per core); the slow end-to-end ones mostly wait on other
  # processes and run alongside them. Without a resource spec the groups are ignored.
  set(groups)
  if(NOT "slow" IN_LIST T_LABELS)
    set(groups RESOURCE_GROUPS cpu:1)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND groups RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(NOT T_COST AND "slow" IN_LIST T_LABELS)
    set(T_COST 40)
  endif()
  if(T_COST)
    list(APPEND groups COST ${T_COST})
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${groups}
    DISCOVERY_TIMEOUT 60)
endfunction()

# vy_add_benchmark(NAME name SOURCES ... LIBS ...)
function(vy_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# vy_add_fuzzer(NAME name SOURCES ... LIBS ...): a libFuzzer target, built only with VY_FUZZ.
function(vy_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT VY_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  # `vy_fuzzers` builds every fuzz target and only what they need.
  if(NOT TARGET vy_fuzzers)
    add_custom_target(vy_fuzzers)
  endif()
  add_dependencies(vy_fuzzers ${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer ${VY_TEST_LINK_OPTIONS})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()

# vy_protocol_header(TARGET name DEF file): generates <name>.h (namespace proto::<name>)
# from a protocol/<name>.def file, which the Python peers read as well.
function(vy_protocol_header)
  cmake_parse_arguments(P "" "TARGET;DEF" "" ${ARGN})
  get_filename_component(base ${P_DEF} NAME_WE)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/protocol)
  set(out ${out_dir}/${base}.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_protocol.py ${P_DEF} ${out}
    DEPENDS ${P_DEF} ${CMAKE_SOURCE_DIR}/tools/gen_protocol.py
    COMMENT "Generating protocol/${base}.h")
  add_custom_target(${P_TARGET}_gen DEPENDS ${out})
  add_library(${P_TARGET} INTERFACE)
  add_dependencies(${P_TARGET} ${P_TARGET}_gen)
  target_include_directories(${P_TARGET} INTERFACE ${CMAKE_BINARY_DIR}/generated)
endfunction()
