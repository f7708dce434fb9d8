# libFuzzer targets (-DBUILD_FUZZERS=ON, clang only; their own build directory, see scripts/fuzz.sh).
#
# In that configuration every library is compiled with coverage instrumentation for libFuzzer
# plus AddressSanitizer and UndefinedBehaviorSanitizer, and only the fuzz targets are meant to be
# built (target qora_fuzzers); the unit tests have their own sanitizer build. Normal builds are
# untouched: without BUILD_FUZZERS this file only defines qora_add_fuzzer as a no-op.
#
# qora_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [MAX_LEN <bytes>] [DICT <file>])
#   Executable fuzz_<name> in <build>/fuzz/, its seed corpus in tests/fuzz/corpus/<name>/, and a
#   CTest case fuzz_<name>_corpus (label "fuzz") that replays that corpus once. MAX_LEN is the
#   longest input scripts/fuzz.sh lets libFuzzer try; DICT a dictionary next to the sources.

set(QORA_FUZZ_DEFAULT_MAX_LEN 4096)

if(NOT BUILD_FUZZERS)
  function(qora_add_fuzzer name)
  endfunction()
  function(qora_fuzz_finish)
  endfunction()
  return()
endif()

if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BUILD_FUZZERS needs clang (libFuzzer): configure a separate build directory "
                      "with CC=clang CXX=clang++")
endif()
if(ENABLE_SANITIZERS OR ENABLE_TSAN)
  message(FATAL_ERROR "BUILD_FUZZERS brings its own sanitizers; leave ENABLE_SANITIZERS and ENABLE_TSAN off")
endif()
if(NOT BUILD_TESTING)
  message(FATAL_ERROR "BUILD_FUZZERS needs BUILD_TESTING (the fuzz targets live under tests/fuzz)")
endif()

# Fortified libc calls bypass the AddressSanitizer interceptors; the hardening file adds them to
# optimised builds, so take them out again here.
get_directory_property(_qora_defs COMPILE_DEFINITIONS)
list(FILTER _qora_defs EXCLUDE REGEX "^_FORTIFY_SOURCE")
set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${_qora_defs}")
unset(_qora_defs)

# A UBSan report aborts, so libFuzzer stops on it like on any other crash.
set(QORA_FUZZ_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${QORA_FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=${QORA_FUZZ_SANITIZERS})

add_custom_target(qora_fuzzers)

# Name, executable, seed corpus, maximum input length and dictionary of every target, one per
# line, for scripts/fuzz.sh.
set(QORA_FUZZ_MANIFEST ${PROJECT_BINARY_DIR}/fuzzers.tsv)
file(WRITE ${QORA_FUZZ_MANIFEST} "")

function(qora_add_fuzzer name)
  cmake_parse_arguments(F "" "MAX_LEN;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SOURCES)
    message(FATAL_ERROR "qora_add_fuzzer(${name}): SOURCES missing")
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN ${QORA_FUZZ_DEFAULT_MAX_LEN})
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "qora_add_fuzzer(${name}): no seed corpus in ${corpus}")
  endif()
  set(dict "")
  if(F_DICT)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
    if(NOT EXISTS ${dict})
      message(FATAL_ERROR "qora_add_fuzzer(${name}): no dictionary ${dict}")
    endif()
  endif()

  set(target fuzz_${name})
  add_executable(${target} ${F_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(qora_fuzzers ${target})

  # Replays every seed once: -runs=0 runs the corpus and no mutation, and writes nothing.
  add_test(NAME ${target}_corpus COMMAND ${target} -runs=0 ${corpus})
  set_tests_properties(${target}_corpus PROPERTIES LABELS fuzz TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

  file(APPEND ${QORA_FUZZ_MANIFEST}
       "${name}\t${PROJECT_BINARY_DIR}/fuzz/${target}\t${corpus}\t${F_MAX_LEN}\t${dict}\n")
endfunction()

# Called once after every other folder has been added (end of tests/fuzz/CMakeLists.txt). The
# unit tests, examples and benchmarks are not part of this configuration (the unit tests have
# their own sanitizer build): their executables leave the default build and ctest here ignores
# their tests, so plain `ctest` replays the fuzz corpora only.
function(qora_fuzz_finish)
  set(ignored "")
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    if(dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      continue()  # the fuzz targets themselves
    endif()
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    list(APPEND ignored ${tests})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      endif()
    endforeach()
  endwhile()
  list(JOIN ignored "\n  " ignored_text)
  file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake
       "# Written by cmake/Fuzzing.cmake: this build runs the fuzz corpora only.\n"
       "set(CTEST_CUSTOM_TESTS_IGNORE\n  ${ignored_text}\n)\n")
endfunction()
