// The notification history, one page of up to ten entries. The page position lives in the
// state store (so it survives the screen, which the main window builds anew for every page);
// the two buttons ask for the previous or next page through GetNotificationHistory.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QString>

class NotificationHistoryObjectFrame;

namespace Ui {
class NotificationHistListFrame;
}

class NotificationHistListFrame final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(NotificationHistListFrame)

 public:
  explicit NotificationHistListFrame(QWidget* parent = nullptr);
  ~NotificationHistListFrame() override;

  // The argument points to a QVector<QORANotificationHistory>, or is null.
  void SetNotificationHistoryPayload(void* pHistory);
  bool eventFilter(QObject* watched, QEvent* event) override;

  // For tests and screenshots.
  QList<NotificationHistoryObjectFrame*> entries() const;
  bool previousEnabled() const;
  bool nextEnabled() const;

 signals:
  void GetNotificationHistory(int nRecordCount, QString qszEnterpriseID, int nStartRecord, QString qszStartDate,
                              QString qszEndDate, QString qszStatus, QString qszAction, QString qszKeyword,
                              QString qszDevUUID);
  void ActiveNotfHistObjChanged(QString qszActiveNotfUUID);

 public slots:
  void on_btnPreviousPage_clicked();
  void on_btnNextPage_clicked();

 private:
  void RequestPage(int startRecord);
  Ui::NotificationHistListFrame* ui;
};
