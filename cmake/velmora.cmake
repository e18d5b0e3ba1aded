# Build conventions. Folders are globbed so that areas can grow without editing shared files:
#   <subsystem>/*.cpp            -> static library mod_<subsystem> (module code)
#   stathost/<area>/*.cpp        -> static library stathost_<area> (host code)
#   tests/<dir>/test_*.cpp       -> one GoogleTest executable per folder, registered with CTest
#   bench/bench_*.cpp            -> one Google Benchmark executable each

# Subsystem dependencies: each module library links the ones it builds on.
set(VELMORA_DEPS_host "")
set(VELMORA_DEPS_numeric host)
set(VELMORA_DEPS_rng numeric host)
set(VELMORA_DEPS_design numeric host)
set(VELMORA_DEPS_core design rng numeric host)
set(VELMORA_DEPS_output core design numeric host)
set(VELMORA_DEPS_plots output core design numeric host)
set(VELMORA_DEPS_bayes plots output core design rng numeric host)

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
# keep theirs.
function(_velmora_test_flags target)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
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
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
endfunction()

# velmora_tests(LIBS... [ALONE test_a test_b ...]): the test_*.cpp files of the current folder as
# one GoogleTest executable named after the folder (tests/core -> core_tests), linked with LIBS,
# each test case registered with CTest (so that `ctest -R Suite.Case` selects it). A file named
# after ALONE stands in for a module routine by defining it (a link-time replacement), which
# would replace the routine for every test of the folder: it gets an executable of its own,
# <folder>_<file> (the test TestExecutables.NoStandInInASharedExecutable names any that has not). Every helper of a test file is local to it (an anonymous namespace), so that
# the files of a folder cannot share a definition by accident. VELMORA_TEST_TARGETS is set in
# the caller's scope to every test executable of the folder.
function(velmora_tests)
  cmake_parse_arguments(T "" "" "ALONE" ${ARGN})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(shared)
  set(targets)
  foreach(src IN LISTS srcs)
    get_filename_component(base ${src} NAME_WE)
    if(base IN_LIST T_ALONE)
      _velmora_test_executable(${dir}_${base} "${src}" ${T_UNPARSED_ARGUMENTS})
      list(APPEND targets ${dir}_${base})
    else()
      list(APPEND shared ${src})
    endif()
  endforeach()
  if(shared)
    _velmora_test_executable(${dir}_tests "${shared}" ${T_UNPARSED_ARGUMENTS})
    list(APPEND targets ${dir}_tests)
    set_property(GLOBAL APPEND PROPERTY VELMORA_SHARED_TEST_TARGETS ${dir}_tests)
  endif()
  set(VELMORA_TEST_TARGETS ${targets} PARENT_SCOPE)
endfunction()

function(_velmora_test_executable name srcs)
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/fpreset.cpp)
  _velmora_test_flags(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${name} PRIVATE VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  _velmora_test_pch(${name})
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# velmora_test_runs(TARGETS...): the tests run the stathost program (and with it the module and
# the message catalogues), so these are built first.
function(velmora_test_runs)
  foreach(t IN LISTS ARGN)
    foreach(d stathost myrvelmo stathost_messages)
      if(TARGET ${d})
        add_dependencies(${t} ${d})
      endif()
    endforeach()
  endforeach()
endfunction()

# One test checks, once every target is known, that no test file of a shared executable stands in
# for a library routine (cmake/check_standins.cmake).
function(_velmora_standin_check)
  get_property(exes GLOBAL PROPERTY VELMORA_SHARED_TEST_TARGETS)
  get_property(modlibs GLOBAL PROPERTY VELMORA_MODULE_LIBS)
  get_property(arealibs GLOBAL PROPERTY STATHOST_AREA_LIBS)
  set(libs)
  foreach(lib IN LISTS modlibs arealibs ITEMS stathost_core testhost)
    if(TARGET ${lib})
      list(APPEND libs "$<TARGET_FILE:${lib}>")
    endif()
  endforeach()
  if(NOT exes OR NOT CMAKE_NM)
    return()
  endif()
  list(JOIN libs "|" libs)
  set(args)
  foreach(exe IN LISTS exes)
    list(APPEND args "-DOBJECTS_${exe}=$<JOIN:$<TARGET_OBJECTS:${exe}>,|>")
  endforeach()
  list(JOIN exes "|" exelist)
  add_test(NAME TestExecutables.NoStandInInASharedExecutable
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DEXES=${exelist}" "-DLIBS=${libs}" ${args}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_standins.cmake)
endfunction()
if(NOT _velmora_standin_check_deferred)
  set(_velmora_standin_check_deferred ON)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _velmora_standin_check)
endif()
