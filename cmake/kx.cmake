# Helpers shared by every folder of the tree.

# Our own code builds with every warning as an error.
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A static library of one source folder.
#   kx_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(kx_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kx_warnings(${name})
endfunction()

# Test programs run with a private configuration home so that no test ever
# touches the user's own settings, even when it forgets to set its own paths.
set(KX_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)

#   kx_add_test(name SOURCES ... LIBS ... [LABELS ...])
function(kx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  kx_warnings(${name})
  set(props ENVIRONMENT "XDG_CONFIG_HOME=${KX_TEST_HOME}/config;MORVELTA_HKCU_DB=${KX_TEST_HOME}/hkcu.sqlite;MORVELTA_HKLM_DB=${KX_TEST_HOME}/hklm-missing.sqlite;KX_SOURCE_DIR=${PROJECT_SOURCE_DIR};KX_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
