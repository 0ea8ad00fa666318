include(GoogleTest)

# tovana_folder_library(<name> [LIBS ...]): a static library from every .cpp of
# the current source folder (new files join at the next build).
function(tovana_folder_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# tovana_test_suite(<folder> [LIBS ...]): one GoogleTest executable
# <folder>_tests from tests/<folder>/*.cpp, its tests labelled <folder>.
# Tests keep their settings and caches in the build folder, never in the
# user's own. THREADED marks a suite whose code runs threads of its own: the
# target joins `threaded_tests` and its label is listed in threaded_labels.txt
# of the build folder, which the ThreadSanitizer stage builds and runs.
# PRIVATE_CONFIG_HOME gives every test of the suite a configuration folder of
# its own, so the program's settings store is never shared between tests.
# COST (seconds, roughly) starts a suite's tests before others when ctest
# has no times of an earlier run.
function(tovana_test_suite folder)
  cmake_parse_arguments(ARG "THREADED;PRIVATE_CONFIG_HOME" "TIMEOUT;COST" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  string(REPLACE "/" "_" exe "${folder}_tests")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_PRIVATE_CONFIG_HOME)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/tests/support/private_config_home.cpp)
  endif()
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE tovana_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_THREADED)
    set_property(GLOBAL APPEND PROPERTY TOVANA_THREADED_SUITES ${exe})
    set_property(GLOBAL APPEND PROPERTY TOVANA_THREADED_LABELS ${folder})
  endif()
  # The test environment goes in through env(1) as the tests' launcher: the
  # test discovery splits a list-valued ENVIRONMENT property, so only its
  # first variable would arrive. GTK's accessibility bridge and GSettings'
  # desktop store stay off: without a session bus either one makes GIO start
  # one on the test's private X display, and when that display ends with the
  # test GIO ends the test process with SIGTERM (its shared connection
  # closed), which fails a test that had passed. The program's HTTP client
  # connects only to loopback addresses (TOVANA_LOOPBACK_ONLY), in the test
  # executables and in the program a test starts alike: a test that would
  # reach another host fails instead.
  set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;TOVANA_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOVANA_BINARY_DIR=${CMAKE_BINARY_DIR};XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache;NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;TOVANA_LOOPBACK_ONLY=1")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${folder} TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST})
endfunction()
