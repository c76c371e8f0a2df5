# Project-wide compiler settings and the helpers every library folder uses.
include_guard(GLOBAL)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra)
# GCC 12 at -O3 (the Release build of the benchmarks) reports overlapping copies inside
# libstdc++'s string concatenation ("text" + std::string) that cannot happen; fixed in GCC 13. The
# other build types keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  string(APPEND CMAKE_CXX_FLAGS_RELEASE " -Wno-restrict")
endif()
# Third-party headers come in through imported targets as system includes, so only the project's
# own code (and the code generated from its schemas) is held to this.
if(CV_WERROR)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
endif()

# The debug information of sanitizer builds: -g1 keeps the file and line of every report and makes
# a build tree several times smaller.
set(CV_DEBUG_INFO "-g1" CACHE STRING "debug information switch of sanitizer builds")
# The fuzz targets always run under AddressSanitizer and UndefinedBehaviorSanitizer.
if(CV_SANITIZE OR CV_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 ${CV_DEBUG_INFO})
  add_link_options(-fsanitize=address,undefined)
  # clang's "undefined" also checks the type of every function called through a pointer, which
  # GCC's does not: the voice library's event table fills the slots nobody handles with one shared
  # no-op function by design (the page binding's, for one). The tests keep GCC's set of checks.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# ThreadSanitizer build (scripts/test.sh --tsan); exclusive with the other sanitizers.
if(CV_TSAN)
  if(CV_SANITIZE OR CV_FUZZ)
    message(FATAL_ERROR "CV_TSAN cannot be combined with CV_SANITIZE or CV_FUZZ")
  endif()
  # -Wno-tsan: GCC warns that ThreadSanitizer does not model the memory fences that Boost.Asio's
  # handler completion inlines into our code; its queues are guarded by mutexes, which it does model.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g
                      $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz targets (clang only). Every object gets libFuzzer's coverage instrumentation; only the fuzz
# targets link the fuzzer's main, the tests link the sanitizer runtimes alone, whose no-op coverage
# hooks serve the instrumented code. So one tree (CI's, with CV_SANITIZE) builds each library once
# for both the tests and the fuzz targets.
if(CV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CV_FUZZ needs clang (configure with CXX=clang++-14 CC=clang-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # Alone, CV_FUZZ configures a tree of the fuzz targets only (scripts/fuzz.sh).
  if(NOT CV_SANITIZE)
    set(CV_TESTS OFF)
  endif()
endif()

# clang links with lld where it is installed: the sanitizer builds' large programs link in a
# fraction of the default linker's time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(REGEX MATCH "^[0-9]+" _cv_clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(CV_LLD NAMES ld.lld-${_cv_clang_major} ld.lld)
  if(CV_LLD)
    add_link_options(--ld-path=${CV_LLD})
  endif()
endif()

if(CV_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

if(CV_BENCH)
  find_package(benchmark REQUIRED)
endif()

# cv_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [DISPLAY])
# One GoogleTest executable; its cases are listed when ctest runs, so they run in parallel.
# DISPLAY: each case runs under a virtual X display of its own (listing the cases needs none).
function(cv_add_test)
  cmake_parse_arguments(T "DISPLAY;SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT CV_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  # The test programs' own files (cases, fixtures) run once per case, while the libraries, fakes
  # and peers they call do the work: under the sanitizers they compile unoptimised, in well under
  # half the time, and without the fuzzer's coverage hooks, which no fuzz target links. The
  # sanitizers check them all the same.
  if(CV_SANITIZE OR CV_FUZZ)
    target_compile_options(${T_NAME} PRIVATE -O0
                           $<$<BOOL:${CV_FUZZ}>:-fno-sanitize=fuzzer-no-link>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  # A case that bounds one connection's responsiveness against another's work runs alone: beside
  # a full parallel run its threads would be measured waiting for cores, not for each other.
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # A tree that has not run its tests yet has no timings: the page and program cases, the longest,
  # start first so that none of them is left alone at the end of a parallel run.
  if(T_DISPLAY OR T_TIMEOUT GREATER 300)
    list(APPEND props COST 10)
  endif()
  if(T_DISPLAY)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${PROJECT_SOURCE_DIR}/testing/display/run_with_display.sh")
  endif()
  # Listing runs when ctest starts, beside other jobs on a loaded machine: the deadline only bounds
  # a hang.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# cv_add_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir)
# A libFuzzer target, built only in the fuzz build; the CI script runs every target listed in
# fuzzers.txt of the build folder for a bounded time from its committed corpus.
# MAX_LEN: the longest input the runs try (libFuzzer's own default is 4 KiB), for readers whose
# faults only show on longer text, such as deep nesting.
function(cv_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT CV_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 0)
  endif()
  set_property(GLOBAL APPEND PROPERTY CV_FUZZERS "${F_NAME} ${F_CORPUS} ${F_MAX_LEN}")
  get_property(all GLOBAL PROPERTY CV_FUZZERS)
  string(REPLACE ";" "\n" all "${all}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${all}\n")
endfunction()

# cv_add_benchmark(NAME name SOURCES ... LIBS ...): built only in the optimised bench build.
function(cv_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT CV_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY CV_BENCHMARKS "${B_NAME}")
  get_property(all GLOBAL PROPERTY CV_BENCHMARKS)
  string(REPLACE ";" "\n" all "${all}")
  file(WRITE ${CMAKE_BINARY_DIR}/benchmarks.txt "${all}\n")
endfunction()

# cv_subdirs(): adds every direct subfolder that has a CMakeLists.txt, so that a new component
# needs no edit of its parent.
macro(cv_subdirs)
  file(GLOB _cv_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _cv_children)
  foreach(_cv_child ${_cv_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_cv_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_cv_child}/CMakeLists.txt)
      add_subdirectory(${_cv_child})
    endif()
  endforeach()
endmacro()

# The folders that hold the libraries. Several libraries have a folder of the same name (errors,
# time, rpc, encryption, ...), so a header in such a folder is included by its path from here,
# which starts with its library's name: "corvelant_common_lib/src/errors/error_codes.h",
# "browser/filetransfer/filetransfer_manager.h". The libraries that own such a folder link this
# target PUBLIC.
add_library(cv_library_roots INTERFACE)
target_include_directories(cv_library_roots INTERFACE ${PROJECT_SOURCE_DIR}/deps ${PROJECT_SOURCE_DIR}/src)
