# The dashboard, the services, settings and proxy screens, the device list, the access-token
# screen and the rectangular switch. Forms go through uic explicitly (see ui/challenges).
qt5_wrap_ui(UI_MANAGEMENT_DASHBOARD_FORMS
  ${CMAKE_CURRENT_SOURCE_DIR}/control_panel_frame.ui
  ${CMAKE_CURRENT_SOURCE_DIR}/services_frame.ui
  ${CMAKE_CURRENT_SOURCE_DIR}/settings_frame.ui
  ${CMAKE_CURRENT_SOURCE_DIR}/proxy_settings_frame.ui
  ${CMAKE_CURRENT_SOURCE_DIR}/ssdm_frame.ui
  ${CMAKE_CURRENT_SOURCE_DIR}/device_mgmt_frame.ui
  ${CMAKE_CURRENT_SOURCE_DIR}/totp_frame.ui
)
add_library(ui_management_dashboard STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/switch_button.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tool_button_style_proxy.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/control_panel_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/services_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/settings_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/proxy_settings_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/device_mgmt_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ssdm_frame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cp_bar.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/totp_frame.cpp
  ${UI_MANAGEMENT_DASHBOARD_FORMS}
)
target_include_directories(ui_management_dashboard PUBLIC ${PROJECT_SOURCE_DIR}
                           PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(ui_management_dashboard PUBLIC appcore ui_dialogs services browser platform_session
                      Qt5::Widgets)
# Whoever uses the management screens (the main window) gets these with them.
target_link_libraries(ui_management INTERFACE ui_management_dashboard)
