# Include paths and source/binary folder definitions every test executable gets.
function(_qora_test_paths name)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# Label, time-out (default_timeout when none is given) and environment of a registered test.
function(_qora_test_properties name label timeout default_timeout extra_env)
  if(NOT timeout)
    set(timeout ${default_timeout})
  endif()
  # A program built with a sanitizer runs several times slower (more so on a loaded machine):
  # its time-out grows with it, so that only a hang meets it.
  # The waits of the application's tests for a condition grow by the same factor
  # (tests/support/wait_scale.h).
  set(scale "")
  if(ENABLE_SANITIZERS OR ENABLE_TSAN)
    math(EXPR timeout "${timeout} * 3")
    set(scale "QORA_WAIT_SCALE=3;")
  endif()
  # ctest starts the costliest tests first. A fresh tree has no measured durations yet
  # (Testing/Temporary/CTestCostData.txt), and without a cost it starts the tests in the order
  # they were registered: the long whole-program runs, registered last, would start last and
  # finish long after the rest. A test's time-out is set to its expected length, so it serves as
  # the cost until ctest has measured the real one.
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${timeout} COST ${timeout}
    ENVIRONMENT "${extra_env}${scale}QORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Whether the link items reach Qt, directly or through the libraries they link.
function(_qora_reaches_qt out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^Qt5::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(imported "${item}" IMPORTED)
    get_target_property(type "${item}" TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(prop IN LISTS props)
      get_target_property(libs "${item}" ${prop})
      if(libs)
        list(APPEND pending ${libs})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The GoogleTest programs share one precompiled header (GoogleTest and the standard headers they
# use): parsing those headers again for every test source is a large part of building the tests,
# and the test command builds them three times (normal, AddressSanitizer, ThreadSanitizer). The
# compiler accepts the header only for sources built with the same definitions and PIC setting;
# Qt brings both, so a program that reaches Qt keeps its plain includes (a header with Qt in it
# is so large that loading it costs more than it saves, measured on the QtTest programs). The
# first program makes the header, built as the others are. Called once at the end of the
# top-level directory, when every test and its libraries are known.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without it (for instance to check that each test
# includes what it uses).
function(_qora_share_test_pch)
  get_property(programs GLOBAL PROPERTY QORA_GTEST_PROGRAMS)
  set(owner "")
  foreach(t IN LISTS programs)
    get_target_property(libs ${t} LINK_LIBRARIES)
    _qora_reaches_qt(qt ${libs})
    if(qt)
      continue()
    endif()
    if(NOT owner)
      set(owner ${t})
      target_precompile_headers(${owner} PRIVATE
        <gtest/gtest.h> <string> <vector> <memory> <functional> <thread> <chrono> <atomic> <mutex>)
    else()
      target_precompile_headers(${t} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()

# qora_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with CTest under the folder's label.
function(qora_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  _qora_test_paths(${name})
  set_property(GLOBAL APPEND PROPERTY QORA_GTEST_PROGRAMS ${name})
  add_test(NAME ${name} COMMAND ${name})
  _qora_test_properties(${name} "${T_LABEL}" "${T_TIMEOUT}" 300 "")
  # A program whose tests skipped shows as skipped, not passed. The expression matches GoogleTest's
  # list of skipped tests only where it ends the output: a failure is listed after it, so a
  # program with a failed test is still reported failed (CTest ranks a skip above a failure).
  set_tests_properties(${name} PROPERTIES
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] [0-9]+ tests?, listed below:(\n\\[  SKIPPED \\] [^\n]*)+\n*$")
endfunction()

# The runner of the test programs that are not GoogleTest's (tests/support/run_test.sh): it looks
# for the peer programs a test needs before it starts it, and reports a QtTest program whose cases
# skipped as skipped (exit 77).
set(QORA_TEST_RUNNER ${PROJECT_SOURCE_DIR}/tests/support/run_test.sh)

# qora_add_program_test(<name> LABEL <labels...> [TIMEOUT <s>] [ENV <VAR=value...>] [PEERS <programs...>]
#                       COMMAND <command...>)
# Registers a test whose command runs through the runner. PEERS are programs of
# scripts/install-deps.sh that the command needs (xvfb-run, xdotool): the test is always registered,
# and when one of them is missing it skips and the test command (scripts/run-ctest.sh) fails the
# run on it, naming the program.
function(qora_add_program_test name)
  cmake_parse_arguments(T "" "TIMEOUT;DEFAULT_TIMEOUT" "LABEL;ENV;PEERS;COMMAND" ${ARGN})
  if(NOT T_DEFAULT_TIMEOUT)
    set(T_DEFAULT_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${QORA_TEST_RUNNER} ${name} ${T_PEERS} -- ${T_COMMAND})
  set(env "")
  foreach(e IN LISTS T_ENV)
    string(APPEND env "${e};")
  endforeach()
  _qora_test_properties(${name} "${T_LABEL}" "${T_TIMEOUT}" ${T_DEFAULT_TIMEOUT} "${env}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# qora_add_qt_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [XVFB] [WEB_ENGINE]
#                  [PEERS <programs...>] [TIMEOUT <s>])
# One QtTest executable (widgets, event loops) under the offscreen platform. With XVFB the test
# runs under xvfb-run so that it has an X display of its own, at 96 dots per inch as a desktop at its
# own scale (the display's default, 100, would scale every window by 1.04). PEERS names further programs the
# whole test needs (see qora_add_program_test). WEB_ENGINE says that the test starts the web engine
# (its pages or views): such a test also carries the label "web-engine", which the sanitizer build
# leaves out (the engine's own allocator and threads are not built for it).
function(qora_add_qt_test name)
  cmake_parse_arguments(T "XVFB;WEB_ENGINE" "LABEL;TIMEOUT" "SOURCES;LIBS;PEERS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test Threads::Threads)
  # A test that starts the web engine carries the browser's engine part linked in.
  if(T_WEB_ENGINE)
    target_link_libraries(${name} PRIVATE browser_engine)
  endif()
  _qora_test_paths(${name})
  set(labels ${T_LABEL})
  set(default_timeout 120)
  if(T_WEB_ENGINE)
    list(APPEND labels web-engine)
    # Every case starts the engine's own processes and renders pages: on a loaded machine a
    # program of such cases takes minutes.
    set(default_timeout 600)
  endif()
  set(command $<TARGET_FILE:${name}>)
  set(peers ${T_PEERS})
  if(T_XVFB)
    set(command xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" ${command})
    list(PREPEND peers xvfb-run)
  endif()
  qora_add_program_test(${name} LABEL "${labels}" TIMEOUT "${T_TIMEOUT}" DEFAULT_TIMEOUT ${default_timeout}
    ENV QT_QPA_PLATFORM=offscreen PEERS ${peers} COMMAND ${command})
endfunction()

# The fuzz configuration builds no test program.
if(NOT BUILD_FUZZERS)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _qora_share_test_pch)
endif()
