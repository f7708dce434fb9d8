# qora_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered with CTest under the folder's label.
function(qora_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A program whose tests skipped shows as skipped, not passed. The expression matches GoogleTest's
  # list of skipped tests only where it ends the output: a failure is listed after it, so a
  # program with a failed test is still reported failed (CTest ranks a skip above a failure).
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] [0-9]+ tests?, listed below:(\n\\[  SKIPPED \\] [^\n]*)+\n*$"
    ENVIRONMENT "QORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
