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

# velloran_tests(<component> [COUNTING_ALLOCATOR] [KERNEL_LEVELS] [DEPS <targets>...])
# One test program per component from every .cpp under tests/<component>/.
# COUNTING_ALLOCATOR links the shared counting operator new
# (test-support/counting_allocator.hpp). KERNEL_LEVELS runs the program once
# more per SIMD kernel level below the processor's own, through
# VELLORAN_KERNEL_LEVEL (tests/support/kernel_level_main.cpp); levels the
# processor lacks show as skipped.
set(VELLORAN_KERNEL_LEVELS sse2 avx avx2 avx512f)
function(velloran_tests component)
  cmake_parse_arguments(ARG "COUNTING_ALLOCATOR;KERNEL_LEVELS" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target ${component}-tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE velloran::${component} ${ARG_DEPS} velloran-test-support
                        GTest::gtest GTest::gmock)
  set(levels "")
  if(ARG_KERNEL_LEVELS)
    target_link_libraries(${target} PRIVATE velloran-kernel-level-main)
    set(levels ${VELLORAN_KERNEL_LEVELS})
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_COUNTING_ALLOCATOR)
    target_link_libraries(${target} PRIVATE velloran-counting-allocator)
  endif()
  if(VELLORAN_TEST_SHARDS GREATER 0)
    # A test program starts in about half a second under the sanitizers, so
    # one process per test case would cost more than the tests: each program
    # runs as a few GoogleTest shards instead (failures still name the case).
    math(EXPR last "${VELLORAN_TEST_SHARDS} - 1")
    foreach(level "" ${levels})
      set(prefix ${target})
      set(environment "")
      if(level)
        set(prefix ${target}/${level})
        set(environment "VELLORAN_KERNEL_LEVEL=${level};")
      endif()
      foreach(shard RANGE ${last})
        add_test(NAME ${prefix}/shard-${shard} COMMAND ${target} --gtest_brief=1)
        set_tests_properties(${prefix}/shard-${shard} PROPERTIES
          ENVIRONMENT "${environment}GTEST_TOTAL_SHARDS=${VELLORAN_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}"
          SKIP_RETURN_CODE 77
          TIMEOUT 900)
      endforeach()
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
    foreach(level ${levels})
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 TEST_SUFFIX "/${level}"
                           PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77
                           ENVIRONMENT "VELLORAN_KERNEL_LEVEL=${level}")
    endforeach()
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
