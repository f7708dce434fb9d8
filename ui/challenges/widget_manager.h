// The frame cache of the main window: every content frame (start screen, busy overlay,
// challenge screens and their host, dashboard and its sub-screens, in-window web pages) has a
// fixed id from 0 to 24 and one instance, created on first use without a parent and deleted only
// here. The main window places frames in its layouts or reparents them; that does not hand
// over the cache's duty to delete them.
#pragma once

#include <QMap>
#include <QPointer>
#include <QWidget>

class WidgetManager {
 public:
  enum FrameId : int {
    LOGIN_FRAME = 0,
    PROGRESS_FRAME = 1,
    PROXY_SETTINGS_FRAME = 2,
    CONNECTION_PROFILES_FRAME = 3,
    SERVICES_FRAME = 4,
    SETTINGS_FRAME = 5,
    CHECK_USER_FRAME = 6,
    ACT_CODE_FRAME = 7,
    PASSWORD_FRAME = 8,
    BIOMETRIC_FRAME = 9,
    SECQNA_FRAME = 10,
    ACCESS_CODE_FRAME = 11,
    DEVICE_BINDING_FRAME = 12,
    DEVICE_ALIAS_FRAME = 13,
    VERIFY_AUTH_FRAME = 14,
    LOGIN_ID_FRAME = 15,
    NATIONAL_ID_FRAME = 16,
    CHALLENGE_HOST_FRAME = 17,
    DEVICE_MGMT_FRAME = 18,
    REGISTRATION_WEB_VIEW = 19,
    QUICK_APP_WEB_VIEW = 20,
    LIVE_NOTIFICATIONS_FRAME = 21,
    NOTIFICATION_HISTORY_FRAME = 22,
    TOTP_FRAME = 23,
    CONTROL_PANEL_FRAME = 24,
  };

  WidgetManager() = default;
  ~WidgetManager();
  WidgetManager(const WidgetManager&) = delete;
  WidgetManager& operator=(const WidgetManager&) = delete;

  // The frame of the id, created on first use (or again after it was destroyed). Null for an id
  // the cache cannot create; the null is remembered and the next call tries again.
  QWidget* getWidget(int id);
  // Deletes one frame (closing it instead when it deletes itself on close); the next getWidget
  // creates it afresh. An id never requested changes nothing.
  void destroyWidget(int id);
  // Deletes every cached frame (the busy overlay only when all is true) and the dashboard page's
  // JavaScript bridge objects. Entries that hold null stay.
  void destroyAllWidgets(bool all);

  // Whether the map has an entry for the id (for tests of the cache itself).
  bool hasEntry(int id) const { return mFrames.contains(id); }

 private:
  void release(int id);

  // Frames deleted behind the cache's back (with a parent) read as null instead of dangling.
  QMap<int, QPointer<QWidget>> mFrames;
};
