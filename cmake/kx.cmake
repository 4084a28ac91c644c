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
  set_property(SOURCE ${ARGN} APPEND PROPERTY
    COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-${warning}>")
endfunction()

# With the precompiled header, GCC 12 at -O2 reports -Warray-bounds (and, without that one,
# -Wstringop-overflow) inside libstdc++ for a temporary std::string built from a constant and
# joined to more text: it cannot tell that a string copies into its inner buffer only what
# fits (GCC bug 109299). Silenced for the named files of the calling folder in the trees with
# the header only.
#   kx_gcc_pch_false_positive(file ...)
function(kx_gcc_pch_false_positive)
  # A file with options of its own compiles on its own in a unity build; it does so in every
  # tree, so that each tree's batches hold the same files (their private names may clash).
  set_property(SOURCE ${ARGN} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  if(KX_PRECOMPILED_HEADERS)
    kx_gcc_false_positive(array-bounds ${ARGN})
    kx_gcc_false_positive(stringop-overflow ${ARGN})
  endif()
endfunction()

# Precompiled headers. Most of the compile time of our small files went into reading the same
# standard headers (and GoogleTest's, in the test programs) again for every file; each tree now
# reads them once per kind of target. A precompiled header serves only compiles with its own
# code model, so the libraries (-fPIC) and the test programs (-fPIE) each have a host target
# that builds one, and the others reuse it. Every file still includes what it uses.
#
# GCC 12 reports -Warray-bounds inside libstdc++'s inlined std::string code in some optimized
# files that compile clean without a precompiled header (its functions come out of the header
# in another order and are inlined differently; see kx_gcc_pch_false_positive). So they are on
# by default only in the Debug build, where nothing is inlined. The release and TSan presets
# turn them on too (a third less compile time for the release tree), as the files hit at -O2
# are known; a plain optimized build, at another level or with another compiler, keeps them off
# and so also shows a file that misses an include.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(kx_pch_default ON)
else()
  set(kx_pch_default OFF)
endif()
option(KX_PRECOMPILED_HEADERS "Share precompiled standard and GoogleTest headers" ${kx_pch_default})
set(KX_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <functional> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>)

if(KX_PRECOMPILED_HEADERS)
  # ccache caches a compile that uses a precompiled header only when told that the header's
  # macros and time stamps may be trusted; without this every such compile would miss.
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()

  # The libraries' host, in the top folder so that no folder's own settings reach it.
  add_library(kx_library_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch_host.cpp)
  target_precompile_headers(kx_library_pch PRIVATE ${KX_STD_PCH_HEADERS})
  kx_warnings(kx_library_pch)
endif()

# The optimization options a target adds to the tree's.
function(kx_optimization_of target out)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options "")
  endif()
  list(FILTER options INCLUDE REGEX "^-O")
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

# Lets the target reuse the host's precompiled header once the calling folder has set the
# target up (hence deferred): a target with an optimization level other than the host's (-O3
# for the pixel loops) cannot use the host's header, so it reads the headers itself.
function(kx_reuse_pch target host)
  if(KX_PRECOMPILED_HEADERS)
    # A deferred call reads its arguments when it runs; EVAL fixes them now.
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL kx_reuse_pch_now [[${target}]] [[${host}]])")
  endif()
endfunction()
# Qt's usage requirements compile a program with -fPIC, not the -fPIE of the programs' header.
function(kx_uses_qt target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen "")
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue lib)
    if(lib MATCHES "^Qt6?::")
      set(found TRUE)
      break()
    endif()
    if(lib IN_LIST seen OR lib MATCHES "\\$<" OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(kx_reuse_pch_now target host)
  kx_optimization_of(${target} own)
  kx_optimization_of(${host} host_level)
  if(NOT own STREQUAL host_level)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    kx_uses_qt(${target} qt)
    if(qt)
      return()
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# A static library of one source folder.
#   kx_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(kx_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kx_reuse_pch(${name} kx_library_pch)
  kx_warnings(${name})
endfunction()

# A helper source that several test or benchmark programs share, compiled once per tree: the
# programs name $<TARGET_OBJECTS:name> among their sources and link LIBS themselves, which give
# the helper only its headers and definitions here.
#   kx_add_shared_objects(name SOURCES ... [LIBS ...])
function(kx_add_shared_objects name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  kx_reuse_pch(${name} kx_library_pch)
  kx_warnings(${name})
endfunction()

# The test programs' own code may be compiled at a lower optimization level than the code
# under test (the presets' optimized trees use -O1): most of it is GoogleTest's macros and
# set-up, which compile a quarter faster there and run fast enough. Empty: the tree's level.
set(KX_TEST_OPTIMIZATION "" CACHE STRING "Optimization option of the test programs' own code")
function(kx_test_optimization target)
  if(KX_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${KX_TEST_OPTIMIZATION})
  endif()
endfunction()

# Unity builds of the test programs: a test file spends most of its compile time reading the
# same headers and instantiating the same GoogleTest and library templates as its neighbours,
# so each program compiles its files in batches, every batch as one unit. On in every build so
# that all trees compile the same units; a file whose private names clash with a neighbour's
# is taken out of the batch with kx_unity_skip (say why beside it).
option(KX_UNITY_TESTS "Compile each test program's files in batches" ON)
set(KX_UNITY_BATCH_SIZE 16 CACHE STRING "Test files compiled together as one unit")

# Compiles the named files of the calling folder on their own in a unity build.
#   kx_unity_skip(file ...)
function(kx_unity_skip)
  set_property(SOURCE ${ARGN} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(kx_unity_test target)
  if(KX_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${KX_UNITY_BATCH_SIZE})
  endif()
endfunction()

# Listing a program's tests takes a sanitizer build's start-up (its relocations and shadow
# memory): on a starved machine that passes ctest's default five seconds.
set(KX_TEST_DISCOVERY_TIMEOUT_S 60)

# Test programs run with a private configuration home inside the build tree (see
# tests/support/test_environment.cpp). Every test is named after its program
# ("endpoint_tests.EndpointBlob.Case"), so `ctest -R endpoint` selects a program's tests.
set(KX_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)

# The test programs labelled "threads": what the ThreadSanitizer build needs to build.
if(NOT TARGET kx_threads_tests)
  add_custom_target(kx_threads_tests)
endif()

#   kx_add_test(name SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK name] [PROCESSORS n])
function(kx_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:kx_test_support>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kx_test_hex GTest::gmock GTest::gtest_main
    Threads::Threads)
  kx_test_optimization(${name})
  kx_reuse_pch(${name} kx_test_pch)
  kx_warnings(${name})
  kx_unity_test(${name})
  set(props "")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # Tests that need one fixed machine resource run one at a time across programs. (The tests
  # that listen as the client take a free port each instead of its fixed one.)
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Tests that run several busy processes in real time (a video call between clients) take that
  # many of ctest's -j slots, so a loaded run does not starve them.
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(props)
    list(PREPEND props PROPERTIES)
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(kx_threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT ${KX_TEST_DISCOVERY_TIMEOUT_S} ${props})
endfunction()

# Test programs of the Qt program's parts. Like kx_add_test, but the main
# (tests/support/qt_test_main.cpp) makes a QApplication first, on the offscreen platform unless
# the environment names another. Tests labelled "xvfb" run on a private X server through
# tests/support/run-under-xvfb (with TRAYER, a system tray runs there too); tests labelled
# "dbus" run on a private session bus (dbus-run-session). Either starts what it needs itself.
# Qt is not built with sanitizers: LeakSanitizer reads the suppressions of system libraries
# from tests/support/lsan-qt.supp.
# With WM, a window manager (openbox) runs on that X server too. A RELEASE_ONLY program (one
# that drives whole programs in real time) is neither built nor registered in a sanitizer tree
# (KX_SANITIZER_TREE, set by the asan preset).
#   kx_add_qt_test(name SOURCES ... LIBS ... [LABELS ...] [TRAYER] [WM] [RELEASE_ONLY]
#                  [PROCESSORS n])
option(KX_SANITIZER_TREE "This tree is built with sanitizers" OFF)
function(kx_add_qt_test name)
  cmake_parse_arguments(ARG "TRAYER;WM;RELEASE_ONLY" "PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_RELEASE_ONLY AND KX_SANITIZER_TREE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:kx_qt_test_main>
    $<TARGET_OBJECTS:kx_test_support>)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  kx_test_optimization(${name})
  kx_unity_test(${name})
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
    if(ARG_WM)
      list(APPEND launcher --wm)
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
  # As kx_add_test's: a program of several busy real-time processes takes that many slots.
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(kx_threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT ${KX_TEST_DISCOVERY_TIMEOUT_S} PROPERTIES ${props})
endfunction()
