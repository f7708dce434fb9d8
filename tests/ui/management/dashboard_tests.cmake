# Tests of the dashboard, services, settings, proxy, device and access-token screens and the
# rectangular switch; the screenshot test of each screen runs under xvfb-run.
set(UI_MANAGEMENT_DASHBOARD_TEST_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests
    ${PROJECT_SOURCE_DIR}/tests/app/support)
foreach(test IN ITEMS switch_button_test control_panel_frame_test services_frame_test settings_frame_test
                      proxy_settings_frame_test device_mgmt_frames_test totp_frame_test)
  qora_add_qt_test(${test} LABEL ui-management SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${test}.cpp
                   LIBS ui_management_dashboard)
  target_include_directories(${test} PRIVATE ${UI_MANAGEMENT_DASHBOARD_TEST_INCLUDES})
endforeach()

qora_add_qt_test(dashboard_screens_xvfb_test LABEL ui-management
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dashboard_screens_xvfb_test.cpp LIBS ui_management_dashboard XVFB)
if(TARGET dashboard_screens_xvfb_test)
  target_include_directories(dashboard_screens_xvfb_test PRIVATE ${UI_MANAGEMENT_DASHBOARD_TEST_INCLUDES})
endif()
# The dashboard frame of a web page starts the web engine.
set_property(TEST control_panel_frame_test APPEND PROPERTY LABELS web-engine)
qora_add_scaled_run(dashboard_screens_xvfb_test)
