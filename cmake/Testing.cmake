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
  set_tests_properties(${name} PROPERTIES LABELS "${label}" TIMEOUT ${timeout}
    ENVIRONMENT "${extra_env}QORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# qora_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with CTest under the folder's label.
function(qora_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  _qora_test_paths(${name})
  add_test(NAME ${name} COMMAND ${name})
  _qora_test_properties(${name} "${T_LABEL}" "${T_TIMEOUT}" 300 "")
  # A program whose tests skipped shows as skipped, not passed. The expression matches GoogleTest's
  # list of skipped tests only where it ends the output: a failure is listed after it, so a
  # program with a failed test is still reported failed (CTest ranks a skip above a failure).
  set_tests_properties(${name} PROPERTIES
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] [0-9]+ tests?, listed below:(\n\\[  SKIPPED \\] [^\n]*)+\n*$")
endfunction()

# qora_add_qt_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [XVFB])
# One QtTest executable (widgets, event loops) under the offscreen platform. With XVFB the test
# runs under xvfb-run so that it has an X display of its own (skipped when xvfb-run is missing).
function(qora_add_qt_test name)
  cmake_parse_arguments(T "XVFB" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test Threads::Threads)
  _qora_test_paths(${name})
  if(T_XVFB)
    find_program(XVFB_RUN xvfb-run)
    if(NOT XVFB_RUN)
      message(STATUS "xvfb-run not found: ${name} is not registered")
      return()
    endif()
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  _qora_test_properties(${name} "${T_LABEL}" "${T_TIMEOUT}" 120 "QT_QPA_PLATFORM=offscreen;")
endfunction()
