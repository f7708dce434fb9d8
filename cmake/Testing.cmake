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
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# qora_add_qt_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [XVFB])
# One QtTest executable (widgets, event loops) under the offscreen platform. With XVFB the test
# runs under xvfb-run so that it has an X display of its own (skipped when xvfb-run is missing).
function(qora_add_qt_test name)
  cmake_parse_arguments(T "XVFB" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt5::Test Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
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
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};QORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
