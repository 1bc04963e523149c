# velloran_component(<name> [DEPS <targets>...])
# One static library per component: sources are every .cpp under
# src/<name>/ (public headers live in src/<name>/include/<name>/).
function(velloran_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(velloran-${name} STATIC ${sources})
  add_library(velloran::${name} ALIAS velloran-${name})
  target_include_directories(velloran-${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(velloran-${name} PUBLIC ${ARG_DEPS})
  # Programs that include the headers from outside get the same language and
  # the same floating-point rules: inline numerics must not be contracted,
  # nor built through a compiler pass known to miscompile them.
  target_compile_features(velloran-${name} PUBLIC cxx_std_20)
  target_compile_options(velloran-${name} PUBLIC -ffp-contract=off ${VELLORAN_FAULT_OPTIONS})
endfunction()

# velloran_tests(<component> [COUNTING_ALLOCATOR] [DEPS <targets>...])
# One test program per component from every .cpp under tests/<component>/.
# COUNTING_ALLOCATOR links the shared counting operator new
# (test-support/counting_allocator.hpp).
function(velloran_tests component)
  cmake_parse_arguments(ARG "COUNTING_ALLOCATOR" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target ${component}-tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE velloran::${component} ${ARG_DEPS} velloran-test-support
                        GTest::gtest GTest::gtest_main GTest::gmock)
  if(ARG_COUNTING_ALLOCATOR)
    target_link_libraries(${target} PRIVATE velloran-counting-allocator)
  endif()
  if(VELLORAN_TEST_SHARDS GREATER 0)
    # A test program starts in about half a second under the sanitizers, so
    # one process per test case would cost more than the tests: each program
    # runs as a few GoogleTest shards instead (failures still name the case).
    math(EXPR last "${VELLORAN_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}/shard-${shard} COMMAND ${target} --gtest_brief=1)
      set_tests_properties(${target}/shard-${shard} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${VELLORAN_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}"
        TIMEOUT 900)
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# velloran_fuzzer(<name> SOURCE <file> [DEPS <targets>...])
# One libFuzzer program (only in a VELLORAN_FUZZ tree, built with clang). Its
# seed corpus is fuzz/corpus/<name>/; scripts/test runs every program listed
# in the tree's fuzzers.txt for a bounded time.
function(velloran_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELLORAN_FUZZERS ${name})
endfunction()

# Writes <build>/fuzzers.txt, one "<program> <seed corpus>" line per fuzzer,
# and the target `fuzzers` that builds them all.
function(velloran_fuzz_manifest)
  get_property(fuzzers GLOBAL PROPERTY VELLORAN_FUZZERS)
  set(lines "")
  foreach(name IN LISTS fuzzers)
    string(APPEND lines "$<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers.txt" CONTENT "${lines}")
  # Only the fuzz programs and what they link are built in a fuzz tree.
  add_custom_target(fuzzers)
  if(fuzzers)
    add_dependencies(fuzzers ${fuzzers})
  endif()
endfunction()
