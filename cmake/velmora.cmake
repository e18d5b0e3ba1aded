# Build conventions. Folders are globbed so that areas can grow without editing shared files:
#   <subsystem>/*.cpp            -> static library mod_<subsystem> (module code)
#   stathost/<area>/*.cpp        -> static library stathost_<area> (host code)
#   tests/<dir>/test_*.cpp       -> one GoogleTest executable per folder, registered with CTest
#   bench/bench_*.cpp            -> one Google Benchmark executable each

# Subsystem dependencies: each module library links the ones whose headers it includes and whose
# routines it calls; none calls upward (the procedure core reaches output, plots and bayes only
# through the routine table that module/ fills), so the libraries link in any order.
set(VELMORA_DEPS_host "")
set(VELMORA_DEPS_numeric host)
set(VELMORA_DEPS_rng numeric host)
set(VELMORA_DEPS_design numeric host)
set(VELMORA_DEPS_core design numeric host)
set(VELMORA_DEPS_output core design numeric host)
set(VELMORA_DEPS_plots output core design numeric host)
set(VELMORA_DEPS_bayes core design rng numeric host)

# velmora_subsystem(NAME): the module subsystem in folder NAME as the static library mod_NAME.
# Module code is built position-independent with hidden visibility; only the two exports of the
# shared library are visible.
function(velmora_subsystem name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(mod_${name} STATIC ${srcs})
  target_include_directories(mod_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  set_target_properties(mod_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  foreach(dep IN LISTS VELMORA_DEPS_${name})
    if(TARGET mod_${dep})
      target_link_libraries(mod_${name} PUBLIC mod_${dep})
    endif()
  endforeach()
  target_link_libraries(mod_${name} PUBLIC BLAS::BLAS)
  set_property(GLOBAL APPEND PROPERTY VELMORA_MODULE_LIBS mod_${name})
endfunction()

# velmora_host_area(AREA LIBS...): stathost/AREA as the static library stathost_AREA.
function(velmora_host_area area)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(stathost_${area} STATIC ${srcs})
  target_include_directories(stathost_${area} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(stathost_${area} PUBLIC ${ARGN})
endfunction()

# Precompiled header of the tests: GoogleTest and the standard headers every test uses, compiled
# once (target velmora_test_pch) and reused by every test executable; it saves 15-30% of a test
# file's compile time. Boost.Math and the JSON header stay out: the few tests that use them gain
# less than every other test loses loading a header that size. GCC only: clang refuses a
# precompiled header built with other macro definitions than the test's own.
set(VELMORA_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)

# Test files are compiled with less optimisation and line tables only (-O1 -g1): about a third
# less compile time per file; the code under test keeps the build type's flags. Debug builds
# keep theirs. Sanitize compiles them as Release does, so that what a test computes itself to
# compare with comes out the same in both.
function(_velmora_test_flags target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|Sanitize)$")
    target_compile_options(${target} PRIVATE -O1 -g1)
  endif()
endfunction()

function(_velmora_test_pch target)
  if(NOT VELMORA_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET velmora_test_pch)
    add_executable(velmora_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    _velmora_test_flags(velmora_test_pch)
    target_link_libraries(velmora_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(velmora_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
    target_precompile_headers(velmora_test_pch PRIVATE ${VELMORA_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM velmora_test_pch)
  # Code inlined from a precompiled header loses its system-header standing, so GCC 12 reports
  # its known false positives on libstdc++'s string internals (std::string(DIR) + "...").
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                         -Wno-stringop-overread -Wno-restrict)
endfunction()

# velmora_tests(LIBS...): the test_*.cpp files of the current folder as one GoogleTest executable
# named after the folder (tests/core -> core_tests), linked with LIBS, each test case registered
# with CTest (so that `ctest -R Suite.Case` selects it). No test file defines a library routine:
# a test replaces a routine of the run by setting its entry in a routine table of its own
# (core/zroutines.h), or a callback by setting the field of the request that carries it. Every
# helper of a test file is local to it (an anonymous namespace), so that the files of a folder
# cannot share a definition by accident. VELMORA_TEST_TARGETS is set in the caller's scope to the
# folder's test executable.
function(velmora_tests)
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(targets)
  if(srcs)
    _velmora_test_executable(${dir}_tests "${srcs}" ${ARGN})
    list(APPEND targets ${dir}_tests)
  endif()
  set(VELMORA_TEST_TARGETS ${targets} PARENT_SCOPE)
endfunction()

function(_velmora_test_executable name srcs)
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/fpreset.cpp)
  _velmora_test_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} hostrun GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  _velmora_test_pch(${name})
  # Each case is labelled with its folder (ctest -L numeric), so that a pass can take the tests
  # of some folders only (scripts/sanitize --module).
  string(REGEX REPLACE "_tests$" "" folder ${name})
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${folder})
endfunction()

# velmora_test_runs(TARGETS...): the tests run the stathost program (and with it the module, the
# bridge and the message catalogues: the target 'runtime'), so these are built first.
function(velmora_test_runs)
  foreach(t IN LISTS ARGN)
    add_dependencies(${t} runtime)
  endforeach()
endfunction()
