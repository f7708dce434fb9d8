/*
 * Shows one finished notification and lets the user switch its language.
 * SetNotificationHistoryData stores the record, fills the language box, sets the status rows and
 * ends in LanguageChanged, which writes the texts and resizes the entry. A choice in the box takes
 * the same last step through OnLanguageChanged, after NotifyActive has told the list that this
 * entry is now the active one. The colour bar changes only when the list answers through
 * ActiveStateChanged.
 */
#include "ui/management/notifications/notification_history_object_frame.h"

#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "ui_notification_history_object_frame.h"

#include <QAbstractItemView>

namespace {
QString Utf8(const std::string& text) { return QString::fromUtf8(text.c_str(), int(text.size())); }
}  // namespace

NotificationHistoryObjectFrame::NotificationHistoryObjectFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::NotificationHistoryObjectFrame) {
  ui->setupUi(this);
  ui->cbxLanguage->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  ui->cbxLanguage->setStyleSheet(QStringLiteral("QComboBox::down-arrow{\nimage: url(%1);\nborder-width: 0px;\n}")
                                     .arg(zvui::DROP_DOWN_ARROW_BLUE.text()));
  connect(
      ui->cbxLanguage, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
      [this](int index) {
        // Qt reports index -1 when the box has no current item; there is no language to switch to
        // then.
        if (index >= 0) OnLanguageChanged(ui->cbxLanguage->itemText(index));
      },
      Qt::UniqueConnection);
}

NotificationHistoryObjectFrame::~NotificationHistoryObjectFrame() { delete ui; }

void NotificationHistoryObjectFrame::SetNotificationHistoryData(QORANotificationHistory history) {
  mHistory = history;
  mqszNotfUUID = QString::fromLatin1(history.notification_uuid.c_str());
  const QString status = Utf8(history.status);

  ui->cbxLanguage->hide();
  if (history.bodyCount > 0 || !history.bodies.empty()) {
    ui->cbxLanguage->show();
    // Adding the first item moves the box from index -1 to 0, so OnLanguageChanged already runs
    // inside this loop and selects the first body's language. The record and the id must therefore
    // be stored above.
    for (const QORANotificationHistoryBody& body : history.bodies) ui->cbxLanguage->addItem(Utf8(body.lng).trimmed());
  }

  const QList<QWidget*> detailRows{ui->lblActionPerformed, ui->lblActionValue, ui->lblDSStatus,
                                   ui->lblDSStatusValue,   ui->lblDevAlias,    ui->lblDevName,
                                   ui->lblColon3,          ui->lblColon4,      ui->lblColon5};
  // Case is ignored in the comparison, but the label shows the status as the record spells it. A
  // status matched by no branch leaves the detail rows and the status label as they were.
  auto is = [&status](const char* known) { return status.compare(QLatin1String(known), Qt::CaseInsensitive) == 0; };
  QString time;
  bool timed = false;
  if (is("Expired")) {
    // An expired notification is dated by its expiry and an answered one by its update time; a
    // dismissed or discarded one shows no time.
    time = utils::ConvertToLocalDateTime(Utf8(history.expiry_timestamp), QString());
    timed = true;
    for (QWidget* w : detailRows) w->hide();
  } else if (is("Dismissed") || is("Discarded")) {
    for (QWidget* w : detailRows) w->hide();
    ui->lblNotfStatusValue->setText(status);
  } else if (is("Updated") || is("Tampered")) {
    time = utils::ConvertToLocalDateTime(Utf8(history.update_ts), QString());
    timed = true;
    for (QWidget* w : detailRows) w->show();
    ui->lblDSStatusValue->setText(Utf8(history.signing_status));
    ui->lblDevName->setText(Utf8(history.device_alias));
    ui->lblActionValue->setText(Utf8(history.action_performed));
  }
  if (timed) ui->lblNotfStatusValue->setText(status + QStringLiteral(" on ") + time);
  LanguageChanged();
}

void NotificationHistoryObjectFrame::OnLanguageChanged(QString qszNewLanguage) {
  emit NotifyActive(mqszNotfUUID);
  mqszCurrentLanguage = qszNewLanguage.trimmed();
  LanguageChanged();
}

void NotificationHistoryObjectFrame::LanguageChanged() {
  const std::vector<QORANotificationHistoryBody>& bodies = mHistory.bodies;
  if (!bodies.empty()) {
    const QORANotificationHistoryBody* chosen = nullptr;
    for (const QORANotificationHistoryBody& body : bodies) {
      if (Utf8(body.lng).compare(mqszCurrentLanguage, Qt::CaseInsensitive) == 0) {
        chosen = &body;
        break;
      }
    }
    if (!chosen) {
      chosen = &bodies.front();
      // The language is set to that of the body really shown, so currentLanguage() does not name
      // one the record lacks.
      mqszCurrentLanguage = Utf8(chosen->lng);
    }
    ui->lblNotfHistorySubject->setText(Utf8(chosen->subject));
    ui->lblNotfHistoryMessage->setText(Utf8(chosen->message));
  }
  // Lay the entry out from the inside out. No events are processed meanwhile: the screen that
  // holds this entry may be replaced by a new page in the middle of that.
  for (QWidget* w : QList<QWidget*>{ui->lblNotfHistoryMessage, ui->scrNotfAreaWidgetContent, ui->scrNotfMsgArea,
                                    ui->frmNotfData, ui->ContentViewFrame, this}) {
    w->adjustSize();
    w->updateGeometry();
  }
}

void NotificationHistoryObjectFrame::ActiveStateChanged(QString qszCurrentActiveNotfUUID) {
  // Only the incoming id is trimmed, so the stored one has to match it without surrounding blanks.
  const QString colour = mqszNotfUUID == qszCurrentActiveNotfUUID.trimmed() ? zvui::SIDE_COLOUR_BAR_ACTIVE.text()
                                                                             : zvui::SIDE_COLOUR_BAR_INACTIVE.text();
  ui->lblColourBar->setStyleSheet(QStringLiteral("background-color:%1;").arg(colour));
}
