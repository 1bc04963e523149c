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
endfunction()

# velloran_tests(<component> [DEPS <targets>...])
# One test program per component from every .cpp under tests/<component>/.
function(velloran_tests component)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target ${component}-tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE velloran::${component} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
