# One static library per subsystem directory, built from every source in it.
# Globbing keeps the build files out of the way when a subsystem grows.
function(vym_subsystem name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC Threads::Threads ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE Threads::Threads ${ARGN})
  endif()
endfunction()

# The exit status of a test program (its main, tests/support/test_main.cpp)
# whose cases passed or skipped, at least one skipped.
set(VYM_TEST_SKIP_CODE 77)
# Every ctest entry of a test program reads "Skipped" from that exit status
# alone (SKIP_RETURN_CODE), so a skip never reads as passed and never hides a
# failure of the same process. Not from the output: there one skipped case
# would make a failing program read "Skipped".

# A ctest entry that runs several cases of a GoogleTest program in one process.
function(vym_add_gtest_entry name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${VYM_TEST_SKIP_CODE})
endfunction()

# gtest_discover_tests (a ctest entry per case; its arguments), without the
# SKIP_REGULAR_EXPRESSION it gives each entry (a property that only adds up, so
# a script takes it out of the written entries after its own).
function(vym_discover_tests target)
  gtest_discover_tests(${target} ${ARGN} PROPERTIES SKIP_RETURN_CODE ${VYM_TEST_SKIP_CODE})
  get_property(counter TARGET ${target} PROPERTY CTEST_DISCOVERED_TEST_COUNTER)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "FILE=${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]_tests.cmake" -P
            ${PROJECT_SOURCE_DIR}/cmake/drop_skip_expression.cmake
    VERBATIM)
endfunction()

# Each test case runs in a process of its own, one ctest entry per case; where
# starting a process is dear (the sanitizers' run-time, qemu-user) the cases of
# a program run in one process instead, one ctest entry per program
# (VYM_TESTS_PER_PROGRAM). The cases hold no state across one another, so both
# ways pass alike; a case is run alone with --gtest_filter.
option(VYM_TESTS_PER_PROGRAM "One ctest entry per unit test program instead of one per case" OFF)
function(vym_register_unit_tests name label)
  if(VYM_TESTS_PER_PROGRAM)
    vym_add_gtest_entry(${name} ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 1800)
  else()
    vym_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label})
  endif()
endfunction()

# One GoogleTest executable per test directory (its sub-folders included),
# registered with ctest under a label.
function(vym_test_dir name dir label)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  # A test that replaces a C library call for its whole program builds apart
  # (vym_test_apart), so the rest never runs on its stand-in.
  list(FILTER sources EXCLUDE REGEX "_apart_test\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  vym_test_compile_options(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} vym_test_support vym_test_main GTest::gtest GTest::gmock)
  vym_register_unit_tests(${name} ${label})
endfunction()

# A test executable of its own for one source (a *_apart_test.cpp).
function(vym_test_apart name source label)
  add_executable(${name} ${source})
  vym_test_compile_options(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} vym_test_support vym_test_main GTest::gtest GTest::gmock)
  vym_register_unit_tests(${name} ${label})
endfunction()

# Test code is built for debugging (-Og): it compiles about twice as fast as
# with the build type's -O2, and the code under test, in the libraries, keeps
# the build type's optimisation.
#
# GoogleTest's header is about half of what a test file costs to compile: it is
# precompiled once per build tree (vym_test_pch, with the same options as the
# test code) and every test program uses that one.
function(vym_test_compile_options target)
  target_compile_options(${target} PRIVATE -Og)
  if(NOT TARGET vym_test_pch)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vym_test_pch.cpp CONTENT "// The test programs' precompiled header.\n")
    add_library(vym_test_pch OBJECT ${PROJECT_BINARY_DIR}/vym_test_pch.cpp)
    target_compile_options(vym_test_pch PRIVATE -Og)
    target_link_libraries(vym_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(vym_test_pch PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM vym_test_pch)
endfunction()
