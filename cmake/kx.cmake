# Helpers shared by every folder of the tree.

# Our own code builds warning-free with GCC and clang. The presets and CI turn warnings into
# errors; a plain build (a packager's, a newcomer's) does not, since a newer compiler may warn
# where today's does not.
option(KX_WERROR "Treat warnings in our own code as errors" OFF)
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The linker: lld links our many test programs several times faster than the default one, so
# it is used wherever it is installed; -DKX_USE_LLD=OFF keeps the compiler's default.
option(KX_USE_LLD "Link with lld when it is installed" ON)
if(KX_USE_LLD)
  find_program(KX_LLD_PROGRAM ld.lld)
  if(KX_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# GCC 12 at -O3 (the plain Release build) reports -Wrestrict and -Wstringop-overflow inside
# libstdc++ where nothing overflows: a string literal joined to a std::string, std::iota over a
# small vector. Silenced for the named files of the calling folder, for GCC only; the code stays
# as it is.
#   kx_gcc_false_positive(WARNING file ...)
function(kx_gcc_false_positive warning)
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-${warning}>")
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

# Test programs run with a private configuration home inside the build tree (see
# tests/support/test_environment.cpp). Every test is named after its program
# ("endpoint_tests.EndpointBlob.Case"), so `ctest -R endpoint` selects a program's tests.
set(KX_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)

# The test programs labelled "threads": what the ThreadSanitizer build needs to build.
if(NOT TARGET kx_threads_tests)
  add_custom_target(kx_threads_tests)
endif()

#   kx_add_test(name SOURCES ... LIBS ... [LABELS ...])
function(kx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:kx_test_support>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kx_test_hex GTest::gmock GTest::gtest_main
    Threads::Threads)
  kx_warnings(${name})
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(kx_threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}." ${props})
endfunction()

# Test programs of the Qt program's parts. Like kx_add_test, but the main
# (tests/support/qt_test_main.cpp) makes a QApplication first, on the offscreen platform unless
# the environment names another. Tests labelled "xvfb" run on a private X server through
# tests/support/run-under-xvfb (with TRAYER, a system tray runs there too); tests labelled
# "dbus" run on a private session bus (dbus-run-session). Either starts what it needs itself.
# Qt is not built with sanitizers: LeakSanitizer reads the suppressions of system libraries
# from tests/support/lsan-qt.supp.
#   kx_add_qt_test(name SOURCES ... LIBS ... [LABELS ...] [TRAYER])
function(kx_add_qt_test name)
  cmake_parse_arguments(ARG "TRAYER" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/qt_test_main.cpp
    $<TARGET_OBJECTS:kx_test_support>)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kx_test_hex Qt6::Test Qt6::Widgets GTest::gmock
    GTest::gtest Threads::Threads)
  kx_warnings(${name})
  set(launcher "")
  if("xvfb" IN_LIST ARG_LABELS)
    set(launcher ${PROJECT_SOURCE_DIR}/tests/support/run-under-xvfb)
    if(ARG_TRAYER)
      list(APPEND launcher --trayer)
    endif()
  elseif("dbus" IN_LIST ARG_LABELS)
    set(launcher dbus-run-session --)
  endif()
  if(launcher)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  set(props ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan-qt.supp")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(kx_threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}." PROPERTIES ${props})
endfunction()
