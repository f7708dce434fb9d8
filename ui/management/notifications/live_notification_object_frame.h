// One row of the pending-notification list: the subject and message of one notification (its
// English body when it has one, else its first), and a side bar when it is the active one. The
// row keeps the notification's identifier and a full copy, which the list reads when the row
// becomes active. No buttons, no signals: answering belongs to the list.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QString>

class QLabel;

namespace Ui {
class LiveNotificationObjectFrame;
}

class LiveNotificationObjectFrame final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(LiveNotificationObjectFrame)

 public:
  explicit LiveNotificationObjectFrame(QWidget* parent = nullptr);
  ~LiveNotificationObjectFrame() override;

  void SetNotfPayload(QORANotification& notification);

  // Read by the list when the row becomes the active one.
  QString mqszNotfID;
  QORANotification mNotification;

  // For tests and the list's screenshots.
  QString subjectText() const;
  QString messageText() const;
  bool sideBarVisible() const;

 public slots:
  void SetState(QString qszActiveNotfID);

 private:
  Ui::LiveNotificationObjectFrame* ui;
  QLabel* mpSideColourBar;
};
