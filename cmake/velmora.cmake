# velmora_subsystem(NAME SOURCES...): a module subsystem as the static library mod_NAME.
# Module code is built position-independent with hidden visibility; only the two exports of
# the shared library are visible.
function(velmora_subsystem name)
  add_library(mod_${name} STATIC ${ARGN})
  target_include_directories(mod_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(mod_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY VELMORA_MODULE_LIBS mod_${name})
endfunction()

# velmora_test(NAME SOURCES... LIBS libs...): one GoogleTest executable registered with CTest.
function(velmora_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 60)
endfunction()
