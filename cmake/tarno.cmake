# Shared build settings and the helpers every folder uses to declare targets.

# Warnings are errors in our own code; every target in this tree is ours.
add_compile_options(-Wall -Wextra -Werror)

if(TARNO_SANITIZE STREQUAL "address")
  set(_tarno_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(TARNO_SANITIZE STREQUAL "thread")
  set(_tarno_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT TARNO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNO_SANITIZE must be empty, address or thread")
endif()
if(_tarno_san)
  add_compile_options(${_tarno_san})
  add_link_options(${_tarno_san})
endif()

if(TARNO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library is instrumented for coverage so the fuzzer can steer into it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# In the thread-sanitizer and fuzz builds only the targets that are checked
# there are built: `cmake --build <dir> --target tarno_check`.
add_custom_target(tarno_check)

# In the AddressSanitizer build the tests' own code is built without
# optimisation: their files, full of GoogleTest's macros, took most of that
# build's time at -O1, while what they run is the core's code, optimised as
# it ships. Their precompiled headers need the same flags.
set(TARNO_TEST_COMPILE_OPTIONS)
if(TARNO_SANITIZE STREQUAL "address" AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(TARNO_TEST_COMPILE_OPTIONS -O0)
endif()

# Precompiled headers: the standard library and third-party headers only.
# The core's files all reach nlohmann::json and a wide part of the standard
# library, and GoogleTest is as heavy: parsing them took most of the time of
# every file, in each of the four builds. Our own headers stay out, so a file
# that forgets an include of ours still fails to build. Configure with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to build without, e.g. to check that
# every file includes the standard headers it uses.
set(TARNO_STD_PCH
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <sstream>
  <string> <string_view> <thread> <unordered_map> <vector>)
set(TARNO_CORE_PCH ${TARNO_STD_PCH} <nlohmann/json.hpp>)
set(TARNO_GTEST_PCH <gtest/gtest.h> <gmock/gmock.h>)

# tarno_library(name SOURCES ... [DEPS ...] [PCH header ...] [PCH_FROM target])
# PCH precompiles those headers for this library; PCH_FROM reuses the ones of
# another target built with the same flags.
function(tarno_library name)
  cmake_parse_arguments(A "EXCLUDE_FROM_ALL" "PCH_FROM" "SOURCES;DEPS;PCH" ${ARGN})
  if(A_EXCLUDE_FROM_ALL)
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(A_PCH)
    target_precompile_headers(${name} PRIVATE ${A_PCH})
  elseif(A_PCH_FROM)
    target_precompile_headers(${name} REUSE_FROM ${A_PCH_FROM})
  endif()
endfunction()

# _tarno_links(out target lib): whether target links lib, directly or not.
function(_tarno_links out target lib)
  set(_seen)
  get_target_property(_todo ${target} LINK_LIBRARIES)
  while(_todo)
    list(POP_FRONT _todo _dep)
    if(_dep STREQUAL lib)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${_dep} AND NOT _dep IN_LIST _seen)
      list(APPEND _seen ${_dep})
      get_target_property(_more ${_dep} INTERFACE_LINK_LIBRARIES)
      if(_more)
        list(APPEND _todo ${_more})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# tarno_test(name SOURCES ... [DEPS ...] [TSAN] [GPU] [LABELS ...] [ENVIRONMENT VAR=value ...]
#            [LAUNCHER command ...])
# A test marked TSAN is also built and run in the thread-sanitizer build;
# the others are built only in the address-sanitizer (or plain) build.
# A test marked GPU runs on the Vulkan driver of TARNO_GPU_TEST_ENV, which
# goes before its own ENVIRONMENT.
# Each binary runs as one test, its cases in one process, in the ENVIRONMENT
# given and started through LAUNCHER when given (e.g. xvfb-run for window
# tests); SPLIT runs one process per case instead.
function(tarno_test name)
  cmake_parse_arguments(A "TSAN;SPLIT;GPU" "" "SOURCES;DEPS;LABELS;ENVIRONMENT;LAUNCHER" ${ARGN})
  if(TARNO_SANITIZE STREQUAL "thread" AND NOT A_TSAN)
    return()
  endif()
  if(TARNO_FUZZ)
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TARNO_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test on the Vulkan driver keeps it loaded (tests/CMakeLists.txt).
  if(A_GPU)
    list(PREPEND A_ENVIRONMENT ${TARNO_GPU_TEST_ENV})
    if(TARNO_GPU_TEST_LINK)
      target_link_libraries(${name} PRIVATE ${TARNO_GPU_TEST_LINK})
    endif()
  endif()
  # Tests of the core share one precompiled header; tests of lib/ another,
  # built with the flags of a target that links no library of ours.
  # A header is reused only under the same definitions: the platform layer
  # brings SDL's, so its tests have their own.
  _tarno_links(_core ${name} tarno_core)
  _tarno_links(_platform ${name} tarno_platform)
  if(_core)
    target_precompile_headers(${name} REUSE_FROM tarno_test_fixtures)
  elseif(_platform)
    target_precompile_headers(${name} REUSE_FROM tarno_platform_test_pch)
  else()
    target_precompile_headers(${name} REUSE_FROM tarno_gtest_pch)
  endif()
  if(A_SPLIT)
    # One process per case, so a long suite's cases share the cores and no
    # process holds every case's memory at once. Discovered tests take no
    # list of variables, so the environment goes on the command.
    if(A_ENVIRONMENT)
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${A_ENVIRONMENT}")
    endif()
    include(GoogleTest)
    # Listing a sanitized binary's tests can take seconds on a loaded machine.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${A_LABELS}")
  else()
    # The cases of a binary share its process: under the sanitizers a
    # process start costs more than most cases, and a failure still names
    # its case in the output.
    add_test(NAME ${name} COMMAND ${A_LAUNCHER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
    if(A_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}")
    endif()
  endif()
  add_dependencies(tarno_check ${name})
endfunction()

# A target that links the core reuses the core's precompiled header.
function(_tarno_core_pch name)
  foreach(_dep ${ARGN})
    if(_dep STREQUAL "tarno_core" OR _dep STREQUAL "tarno_harness")
      target_precompile_headers(${name} REUSE_FROM tarno_core)
      return()
    endif()
  endforeach()
endfunction()

# tarno_bench(name SOURCES ... [DEPS ...])
function(tarno_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  _tarno_core_pch(${name} ${A_DEPS})
endfunction()

# tarno_fuzz(name SOURCES ... [DEPS ...] RUNS n [SEEDS dir])
# Adds a libFuzzer target and a test that runs it for a bounded number of inputs.
# SEEDS names a folder of starting inputs; new inputs go to the build tree.
# Three minutes bound a run as well: where the search goes follows the whole
# binary's coverage map, and a search that settles on costly inputs (pictures
# of a hundred million pixels) would otherwise hold CI for hours.
function(tarno_fuzz name)
  cmake_parse_arguments(A "" "RUNS;SEEDS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  _tarno_core_pch(${name} ${A_DEPS})
  set(_corpus)
  if(A_SEEDS)
    set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${_corpus})
    list(APPEND _corpus ${A_SEEDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} -runs=${A_RUNS} -max_total_time=180 -max_len=65536 -rss_limit_mb=2048 -seed=1
    ${_corpus})
  add_dependencies(tarno_check ${name})
endfunction()
