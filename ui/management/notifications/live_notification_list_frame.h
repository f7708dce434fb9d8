// The screen of pending notifications: one row per notification on the left, the active one on
// the right with a language choice, its subject and message, and one button per answer. A
// refresh keeps the rows of notifications still pending (the same widgets) and the active one;
// answering emits the notification's id, the action and the step-up level it requires.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QMap>
#include <QString>

class LiveNotificationObjectFrame;
class QPushButton;

namespace Ui {
class LiveNotificationListFrame;
}

class LiveNotificationListFrame final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(LiveNotificationListFrame)

 public:
  explicit LiveNotificationListFrame(QWidget* parent = nullptr);
  ~LiveNotificationListFrame() override;

  // The argument points to a QVector<QORANotification>, or is null.
  void SetNotificationData(void* pNotifications);
  void UpdateNotificationViewState();
  void ResetViewState();
  bool eventFilter(QObject* watched, QEvent* event) override;

  // For tests and screenshots: the rows in list order, the active id, the answer buttons.
  QList<LiveNotificationObjectFrame*> rows() const;
  QString activeNotificationId() const { return mqszActiveNotfUUID; }
  QList<QPushButton*> responseButtons() const;

 signals:
  void DoStepUpAuthAndUpdateNotification(QString qszNotfUUID, QString qszAction, int AuthLevel);
  void CurrentActiveNotificationChanged(QString qszActiveNotificationID);

 public slots:
  void HandleUpdateNotification();
  void OnLanguageChanged(QString qszNewLanguage);
  void LanguageChanged(QString qszLanguageToShow = QStringLiteral("English"));
  void SetActiveNotificationObject();

 private:
  void MakeActive(LiveNotificationObjectFrame* row);

  Ui::LiveNotificationListFrame* ui;
  QMap<QString, LiveNotificationObjectFrame*> mNotfObjectMap;
  QString mqszActiveNotfUUID;
  QORANotification mActiveNotification;
};
