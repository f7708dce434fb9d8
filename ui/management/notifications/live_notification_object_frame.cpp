/*
 * Fills one row of the pending list and paints it as active or not. SetNotfPayload stores the
 * record and picks the texts; SetState compares the id stored there with the active one, so the
 * payload has to come first.
 */
#include "ui/management/notifications/live_notification_object_frame.h"

#include "appcore/zvui_strings.h"
#include "ui_live_notification_object_frame.h"

#include <QFontMetrics>
#include <QLabel>

LiveNotificationObjectFrame::LiveNotificationObjectFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::LiveNotificationObjectFrame) {
  ui->setupUi(this);
  // Texts come from the gateway: shown literally.
  ui->lblSubjectLine->setTextFormat(Qt::PlainText);
  mpSideColourBar = new QLabel(this);
  mpSideColourBar->setAlignment(Qt::AlignLeft);
  mpSideColourBar->setFixedWidth(5);
  // The bar is in no layout: its height is computed once here from the labels' heights and does
  // not follow later changes.
  mpSideColourBar->setFixedHeight(ui->lblSubjectLine->height() + ui->lblMessageLine->height() + 70);
  mpSideColourBar->move(0, 0);
}

LiveNotificationObjectFrame::~LiveNotificationObjectFrame() {
  delete ui;
  delete mpSideColourBar;
}

void LiveNotificationObjectFrame::SetNotfPayload(QORANotification& notification) {
  // The copy is taken before the check for bodies, so the list can read the record of a textless
  // row too.
  mNotification = notification;
  mqszNotfID = QString::fromLatin1(notification.notification_uuid.c_str());
  if (notification.bodies.empty()) {
    // Nothing to show: the texts stay empty.
    ui->lblSubjectLine->clear();
    ui->lblMessageLine->clear();
    return;
  }
  const QORANotificationBody* chosen = &notification.bodies.front();
  // The first English body wins: with French, English the second is chosen, with French, German
  // the first stays.
  for (const QORANotificationBody& body : notification.bodies) {
    if (QString::fromUtf8(body.lng.c_str()).compare(QLatin1String("English"), Qt::CaseInsensitive) == 0) {
      chosen = &body;
      break;
    }
  }
  ui->lblSubjectLine->setText(QString::fromUtf8(chosen->subject.c_str()));
  const QString message = QString::fromUtf8(chosen->message.c_str()).trimmed();
  const QFontMetrics metrics(ui->lblMessageLine->font());
  // Only the label gets the shortened text; mNotification keeps the full message.
  ui->lblMessageLine->setText(metrics.elidedText(message, Qt::ElideRight, ui->lblMessageLine->width() + 100));
}

void LiveNotificationObjectFrame::SetState(QString qszActiveNotfID) {
  if (qszActiveNotfID == mqszNotfID) {
    setStyleSheet(QStringLiteral("background-color:#FFFFFF;"));
    mpSideColourBar->setStyleSheet(QStringLiteral("background-color: %1;").arg(zvui::SIDE_COLOUR_BAR_ACTIVE.text()));
    mpSideColourBar->show();
  } else {
    mpSideColourBar->hide();
    setStyleSheet(QStringLiteral("background: transparent;"));
  }
}

QString LiveNotificationObjectFrame::subjectText() const { return ui->lblSubjectLine->text(); }
QString LiveNotificationObjectFrame::messageText() const { return ui->lblMessageLine->text(); }
// isVisibleTo tells whether the bar would show with its row, so the answer holds before the row is
// on screen.
bool LiveNotificationObjectFrame::sideBarVisible() const { return mpSideColourBar->isVisibleTo(this); }
