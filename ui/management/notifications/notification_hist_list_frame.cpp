/*
 * Builds the rows of one history page and asks for the neighbouring pages. A page button stores
 * the new start record and emits the request; the answer arrives through
 * SetNotificationHistoryPayload, which reads that start back to set the buttons.
 * ActiveNotfHistObjChanged is the hub for the active entry: clicks and the entries' own
 * NotifyActive feed it, and every entry listens to it.
 */
#include "ui/management/notifications/notification_hist_list_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "ui/management/notifications/notification_history_object_frame.h"
#include "ui_notification_hist_list_frame.h"

#include <QIcon>
#include <QMouseEvent>
#include <QVector>

namespace {
constexpr int kPageSize = 10;
}

NotificationHistListFrame::NotificationHistListFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::NotificationHistListFrame) {
  ui->setupUi(this);
  ui->btnPreviousPage->setIcon(QIcon(zvui::LEFT_NAVIGATION_ARROW.text()));
  ui->btnNextPage->setIcon(QIcon(zvui::RIGHT_NAVIGATION_ARROW.text()));
  ui->btnPreviousPage->setAccessibleName(QStringLiteral("Previous page"));
  ui->btnNextPage->setAccessibleName(QStringLiteral("Next page"));
}

NotificationHistListFrame::~NotificationHistListFrame() { delete ui; }

void NotificationHistListFrame::RequestPage(int startRecord) {
  // The start is stored before the request goes out, because the payload handler decides from it
  // whether this is the first page.
  AppStateMgr::SetStartRecord(startRecord);
  emit GetNotificationHistory(kPageSize, QString(), startRecord, QString(), QString(), QString(), QString(), QString(),
                              QString());
}

// Records count from 1, so the pages start at 1, 11, 21. No connect call names the two click
// slots: setupUi wires them by their names, and renaming one would silently cut its button off.
void NotificationHistListFrame::on_btnPreviousPage_clicked() { RequestPage(AppStateMgr::GetStartRecord() - kPageSize); }

void NotificationHistListFrame::on_btnNextPage_clicked() { RequestPage(AppStateMgr::GetStartRecord() + kPageSize); }

void NotificationHistListFrame::SetNotificationHistoryPayload(void* pHistory) {
  const auto* history = static_cast<const QVector<QORANotificationHistory>*>(pHistory);
  QString first;
  const bool atStart = AppStateMgr::GetStartRecord() == 1;
  if (history && !history->isEmpty()) {
    first = QString::fromLatin1(history->first().notification_uuid.c_str());
    // Rows are appended and earlier ones are not removed, so each page needs a fresh screen.
    for (const QORANotificationHistory& record : *history) {
      auto* entry = new NotificationHistoryObjectFrame(this);
      connect(this, &NotificationHistListFrame::ActiveNotfHistObjChanged, entry,
              &NotificationHistoryObjectFrame::ActiveStateChanged, Qt::UniqueConnection);
      connect(entry, &NotificationHistoryObjectFrame::NotifyActive, this,
              &NotificationHistListFrame::ActiveNotfHistObjChanged, Qt::UniqueConnection);
      entry->installEventFilter(this);
      entry->SetNotificationHistoryData(record);
      ui->verticalLayout_2->addWidget(entry);
    }
    ui->btnPreviousPage->setEnabled(!atStart);
    // A full page of 10 suggests more, 7 records do not. With exactly 20 records the third page
    // comes back empty, and the branch below then turns Next off while Previous stays usable.
    ui->btnNextPage->setEnabled(history->size() >= kPageSize);
  } else {
    ui->btnNextPage->setEnabled(false);
    if (atStart) ui->btnPreviousPage->setEnabled(false);
  }
  // Filling an entry's language box already makes it announce itself as active, so this comes
  // after the loop to settle the mark on the first entry.
  emit ActiveNotfHistObjChanged(first);
}

bool NotificationHistListFrame::eventFilter(QObject* watched, QEvent* event) {
  auto* entry = qobject_cast<NotificationHistoryObjectFrame*>(watched);
  if (entry && event->type() == QEvent::MouseButtonPress) emit ActiveNotfHistObjChanged(entry->notificationId());
  return QFrame::eventFilter(watched, event);
}

QList<NotificationHistoryObjectFrame*> NotificationHistListFrame::entries() const {
  QList<NotificationHistoryObjectFrame*> result;
  for (int i = 0; i < ui->verticalLayout_2->count(); ++i) {
    if (auto* e = qobject_cast<NotificationHistoryObjectFrame*>(ui->verticalLayout_2->itemAt(i)->widget())) result << e;
  }
  return result;
}

bool NotificationHistListFrame::previousEnabled() const { return ui->btnPreviousPage->isEnabled(); }
bool NotificationHistListFrame::nextEnabled() const { return ui->btnNextPage->isEnabled(); }
