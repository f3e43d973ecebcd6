# The layers are held by the build: a library exposes only its own headers.
# Each target's public include directory is a folder of the build tree holding
# one link, <name> -> cli/<name>, so headers keep their "<name>/<file>.hpp"
# spelling while a module sees only the headers of the targets it links.

# mirvel_include_dir(<name> <out-var>): the include folder exposing cli/<name>.
function(mirvel_include_dir name out)
  set(dir ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/cli/${name} ${dir}/${name} SYMBOLIC)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# mirvel_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
# One library per folder under cli/: every .cpp of the folder is a source,
# headers are included as "<name>/<file>.hpp". DEPS are the targets its
# headers need (passed on to whoever links it), PRIVATE_DEPS those only its
# sources use.
function(mirvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(mirvel_${name} STATIC ${sources})
  mirvel_include_dir(${name} include_dir)
  target_include_directories(mirvel_${name} PUBLIC ${include_dir})
  target_link_libraries(mirvel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# mirvel_test(<module> [EACH] [RUNS_MIRVEL] [RUNS_FAKES] [DEPS <targets>...])
# One GoogleTest executable per folder tests/<module>/, every .cpp of it a source.
# It is one ctest test; with EACH every test in it is a ctest test of its own
# (for slow tests that gain from running side by side: a process per test
# costs more than most unit tests take). RUNS_MIRVEL and RUNS_FAKES make it
# wait for the program and the local test services it starts; the others
# build only what they link.
function(mirvel_test module)
  cmake_parse_arguments(ARG "EACH;RUNS_MIRVEL;RUNS_FAKES" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${module} ${sources})
  target_link_libraries(test_${module} PRIVATE ${ARG_DEPS} mirvel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_RUNS_MIRVEL)
    add_dependencies(test_${module} mirvel)
  endif()
  if(ARG_RUNS_FAKES)
    add_dependencies(test_${module} mirvel_fakes)
  endif()
  if(ARG_EACH)
    include(GoogleTest)
    gtest_discover_tests(test_${module} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    add_test(NAME ${module} COMMAND test_${module})
    set_tests_properties(${module} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
