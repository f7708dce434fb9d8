// One entry of the notification history: subject and message in the language the user picks,
// the final status with its local time, the action, the signature status and the device that
// answered. A side bar marks the active entry.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QString>

namespace Ui {
class NotificationHistoryObjectFrame;
}

class NotificationHistoryObjectFrame final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(NotificationHistoryObjectFrame)

 public:
  explicit NotificationHistoryObjectFrame(QWidget* parent = nullptr);
  ~NotificationHistoryObjectFrame() override;

  void SetNotificationHistoryData(QORANotificationHistory history);
  void LanguageChanged();

  QString notificationId() const { return mqszNotfUUID; }
  QString currentLanguage() const { return mqszCurrentLanguage; }

 signals:
  void NotifyActive(QString qszNotfUUID);

 public slots:
  void OnLanguageChanged(QString qszNewLanguage);
  void ActiveStateChanged(QString qszCurrentActiveNotfUUID);

 private:
  QString mqszNotfUUID;
  Ui::NotificationHistoryObjectFrame* ui;
  QORANotificationHistory mHistory;
  QString mqszCurrentLanguage;
};
