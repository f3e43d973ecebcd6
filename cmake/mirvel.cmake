# mirvel_library(<name> [DEPS <targets>...])
# One library per folder under cli/: every .cpp of the folder is a source,
# headers are included as "<name>/<file>.hpp" from cli/.
function(mirvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(mirvel_${name} STATIC ${sources})
  target_include_directories(mirvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/cli)
  target_link_libraries(mirvel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# mirvel_test(<module> [EACH] [DEPS <targets>...])
# One GoogleTest executable per folder tests/<module>/, every .cpp of it a source.
# It is one ctest test; with EACH every test in it is a ctest test of its own
# (for slow tests that gain from running side by side: a process per test
# costs more than most unit tests take).
function(mirvel_test module)
  cmake_parse_arguments(ARG "EACH" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${module} ${sources})
  target_include_directories(test_${module} PRIVATE ${PROJECT_SOURCE_DIR}/cli ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${module} PRIVATE ${ARG_DEPS} mirvel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(test_${module} mirvel mirvel_fakes)
  if(ARG_EACH)
    include(GoogleTest)
    gtest_discover_tests(test_${module} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    add_test(NAME ${module} COMMAND test_${module})
    set_tests_properties(${module} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
