/*
 * Shows the pending notifications as rows, and the subject, message, languages and answer buttons
 * of the active one. SetNotificationData matches the rows to a new list by identifier and then
 * makes sure that a row is active. MakeActive copies that row's notification, rebuilds the detail
 * view from the copy and announces the identifier to the rows. A click on an answer sends it out
 * by signal and clears the active identifier, so the next list starts from its first row.
 */
#include "ui/management/notifications/live_notification_list_frame.h"

#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/management/notifications/live_notification_object_frame.h"
#include "ui_live_notification_list_frame.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPushButton>
#include <QVector>

namespace {

// Names of the properties on each answer button: the label finds its translation in
// LanguageChanged, the other two are read back when the button is clicked.
const char* const kResponseLabel = "ResponseLabel";
const char* const kResponseAction = "ResponseAction";
const char* const kStepUpAuthLevel = "StepUpAuthLevel";

QString Utf8(const std::string& text) { return QString::fromUtf8(text.c_str(), int(text.size())); }

// A caption from the gateway: an ampersand is a character, not a keyboard mnemonic.
QString Caption(QString text) { return text.replace(QLatin1Char('&'), QLatin1String("&&")); }

// The action name of an answer: its action, or its label when the action is empty; empty when
// the answer has no label (such an answer gets no button).
QString ActionNameOf(const QORANotificationAction& action) {
  const QString label = Utf8(action.label).trimmed();
  if (label.isEmpty()) return QString();
  const QString name = Utf8(action.action).trimmed();
  return name.isEmpty() ? label : name;
}

}  // namespace

LiveNotificationListFrame::LiveNotificationListFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::LiveNotificationListFrame) {
  ui->setupUi(this);
  // The drop-down list is a window of its own, so its frame and shadow have to be switched off
  // there and not on the combo box.
  ui->cbxNotfLanguage->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint |
                                                        Qt::NoDropShadowWindowHint);
  ui->cbxNotfLanguage->setStyleSheet(QStringLiteral("QComboBox::down-arrow{\nimage: url(%1);\nborder-width: 0px;\n}")
                                         .arg(zvui::DROP_DOWN_ARROW_BLUE.text()));
  connect(
      ui->cbxNotfLanguage, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
      [this](int index) { OnLanguageChanged(ui->cbxNotfLanguage->itemText(index)); }, Qt::UniqueConnection);
  ui->cbxNotfLanguage->hide();
}

LiveNotificationListFrame::~LiveNotificationListFrame() { delete ui; }

// The pointer must be null or point to a QVector of QORANotification, as the cast cannot check it.
// Null is treated like an empty list.
void LiveNotificationListFrame::SetNotificationData(void* pNotifications) {
  QLayout* list = ui->wNotfListWidget->layout();
  list->setAlignment(Qt::AlignTop);
  const auto* notifications = static_cast<const QVector<QORANotification>*>(pNotifications);
  if (notifications && !notifications->isEmpty()) {
    QMap<QString, LiveNotificationObjectFrame*> rows;
    for (const QORANotification& notification : *notifications) {
      const QString id = QString::fromLatin1(notification.notification_uuid.c_str());
      // Taking the row out of the old map leaves only outdated rows there. With rows A and B and a
      // new list B, C, row B is taken over, C is created, and A remains to be deleted below.
      LiveNotificationObjectFrame* row = mNotfObjectMap.take(id);
      if (row) {
        list->removeWidget(row);  // re-added below, so the rows follow the list's order
      } else if (rows.contains(id)) {
        continue;  // a repeated id keeps its first row
      } else {
        row = new LiveNotificationObjectFrame(this);
        QORANotification copy = notification;
        row->SetNotfPayload(copy);
        row->installEventFilter(this);
      }
      // A row that is taken over is already connected; the unique connection keeps it from getting
      // each change twice.
      connect(this, &LiveNotificationListFrame::CurrentActiveNotificationChanged, row,
              &LiveNotificationObjectFrame::SetState, Qt::UniqueConnection);
      rows.insert(id, row);
      list->addWidget(row);
    }
    ui->wNotfListWidget->updateGeometry();
    ui->saLiveNotfList->updateGeometry();
    qDeleteAll(mNotfObjectMap);  // notifications no longer pending
    mNotfObjectMap = rows;
    // Must follow the exchange of the maps, since it looks the active identifier up in the new
    // one.
    SetActiveNotificationObject();
    return;
  }
  if (!mNotfObjectMap.isEmpty()) {
    // The map and the layout hold the same rows, so the map only forgets them and the loop below
    // deletes them, once each.
    mNotfObjectMap.clear();
    while (QLayoutItem* item = list->takeAt(0)) {
      delete item->widget();
      delete item;
    }
  }
}

// The notification is copied, so the detail view does not depend on the row, which a later list
// may delete.
void LiveNotificationListFrame::MakeActive(LiveNotificationObjectFrame* row) {
  mqszActiveNotfUUID = row->mqszNotfID;
  mActiveNotification = row->mNotification;
  UpdateNotificationViewState();
  emit CurrentActiveNotificationChanged(mqszActiveNotfUUID);
}

// While the active notification is still listed, the detail view is left alone, and with it the
// language the user chose. Otherwise the top row becomes active; with no rows nothing happens.
void LiveNotificationListFrame::SetActiveNotificationObject() {
  if (!mqszActiveNotfUUID.isEmpty() && mNotfObjectMap.contains(mqszActiveNotfUUID)) return;
  QLayoutItem* first = ui->wNotfListWidget->layout()->itemAt(0);
  auto* row = first ? qobject_cast<LiveNotificationObjectFrame*>(first->widget()) : nullptr;
  if (row) MakeActive(row);
}

// Only watches the rows: the event always goes on to the base class, so the row still gets its
// click. Pressing the row that is already active does not rebuild the view.
bool LiveNotificationListFrame::eventFilter(QObject* watched, QEvent* event) {
  auto* row = qobject_cast<LiveNotificationObjectFrame*>(watched);
  if (row && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    // A Ctrl-click does not change the active notification.
    if (press->button() == Qt::LeftButton && press->modifiers() != Qt::ControlModifier &&
        row->mqszNotfID != mqszActiveNotfUUID) {
      MakeActive(row);
    }
  }
  return QFrame::eventFilter(watched, event);
}

void LiveNotificationListFrame::ResetViewState() {
  {
    // Clearing the box changes its current index, which would call LanguageChanged in the middle
    // of the reset. The inner block ends the silence as soon as the box is empty.
    const QSignalBlocker quiet(ui->cbxNotfLanguage);
    ui->cbxNotfLanguage->hide();
    ui->cbxNotfLanguage->clear();
  }
  ui->lblNotfMessage->clear();
  ui->lblNotfSubject->clear();
  QLayout* buttons = ui->NotfResponseButtonFrame->layout();
  // takeAt hands over the layout item, and deleting the item does not delete its widget, so both
  // are deleted, the widget first because it is reached through the item.
  while (QLayoutItem* item = buttons->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// Rebuilds the whole detail view from mActiveNotification, which must be set before the call.
void LiveNotificationListFrame::UpdateNotificationViewState() {
  ResetViewState();
  if (mActiveNotification.bodyCount > 0 || !mActiveNotification.bodies.empty()) {
    ui->cbxNotfLanguage->show();
    for (const QORANotificationBody& body : mActiveNotification.bodies) {
      // The first entry becomes current at once and triggers LanguageChanged before there are
      // buttons; the call at the end of this method runs again with the buttons in place.
      ui->cbxNotfLanguage->addItem(Utf8(body.lng).trimmed());
    }
  }
  // A pass of its own, because whether the first button is highlighted depends on answers that may
  // come after it.
  bool hasAccept = false;
  for (const QORANotificationAction& action : mActiveNotification.actions) {
    const QString name = ActionNameOf(action);
    if (name.isEmpty()) {
      TSLOG_NOTIFY("Response label empty hence skipping this button");
    } else if (name.compare(QLatin1String("ACCEPT"), Qt::CaseInsensitive) == 0) {
      hasAccept = true;
    }
  }
  for (size_t k = 0; k < mActiveNotification.actions.size(); ++k) {
    const QORANotificationAction& action = mActiveNotification.actions[k];
    const QString name = ActionNameOf(action);
    if (name.isEmpty()) {
      TSLOG_NOTIFY("Response label empty hence skipping this button");
      continue;
    }
    // Of "Reject" and "Accept" the second is highlighted; of "Yes" and "No", with no accept among
    // them, the first is.
    const bool highlight = name.compare(QLatin1String("ACCEPT"), Qt::CaseInsensitive) == 0 || (!hasAccept && k == 0);
    auto* button = new QPushButton();
    button->setObjectName(highlight ? QStringLiteral("btnNotfResponseHighlight") : QStringLiteral("btnNotfResponse"));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setProperty(kResponseLabel, Utf8(action.label).trimmed());
    button->setProperty(kResponseAction, name);
    button->setProperty(kStepUpAuthLevel, action.authlevel);
    connect(button, &QPushButton::clicked, this, &LiveNotificationListFrame::HandleUpdateNotification,
            Qt::UniqueConnection);
    ui->NotfResponseButtonFrame->layout()->addWidget(button);
  }
  // Comes last because the buttons were created without text and get their captions in this call.
  // A notification without an English body shows its first body.
  LanguageChanged(QStringLiteral("English"));
}

void LiveNotificationListFrame::LanguageChanged(QString qszLanguageToShow) {
  const std::vector<QORANotificationBody>& bodies = mActiveNotification.bodies;
  if (bodies.empty()) return;
  // The first body is the fallback when no body has the wanted language.
  const QORANotificationBody* chosen = &bodies.front();
  for (const QORANotificationBody& body : bodies) {
    if (Utf8(body.lng).compare(qszLanguageToShow, Qt::CaseInsensitive) == 0) {
      chosen = &body;
      break;
    }
  }
  ui->lblNotfSubject->setText(Utf8(chosen->subject));
  ui->lblNotfMessage->setText(Utf8(chosen->message));
  const QList<QPushButton*> buttons = responseButtons();
  // In a translation the action field holds the original label and the label field holds the
  // caption to show. An entry with action "Accept" therefore sets the caption of the button whose
  // label is "Accept", in any letter case.
  for (const QORANotificationAction& translation : chosen->labels) {
    const QString label = Utf8(translation.action).trimmed();
    if (label.isEmpty()) continue;
    for (QPushButton* button : buttons) {
      if (button->property(kResponseLabel).toString().compare(label, Qt::CaseInsensitive) == 0) {
        button->setText(Caption(Utf8(translation.label)));
        break;
      }
    }
  }
}

void LiveNotificationListFrame::OnLanguageChanged(QString qszNewLanguage) { LanguageChanged(qszNewLanguage.trimmed()); }

// Depends on sender() to find the button, so it works only as the slot of an answer button.
void LiveNotificationListFrame::HandleUpdateNotification() {
  auto* button = qobject_cast<QPushButton*>(sender());
  if (!button) return;
  emit DoStepUpAuthAndUpdateNotification(mqszActiveNotfUUID, button->property(kResponseAction).toString(),
                                         button->property(kStepUpAuthLevel).toInt());
  // With no active identifier, the next SetNotificationData picks the top row, and until then a
  // click on any row, even the one just answered, makes it active.
  mqszActiveNotfUUID.clear();
}

// Reads the layout and not the map, because the map is sorted by identifier while the layout has
// the order on screen.
QList<LiveNotificationObjectFrame*> LiveNotificationListFrame::rows() const {
  QList<LiveNotificationObjectFrame*> result;
  QLayout* list = ui->wNotfListWidget->layout();
  for (int i = 0; i < list->count(); ++i) {
    if (auto* row = qobject_cast<LiveNotificationObjectFrame*>(list->itemAt(i)->widget())) result << row;
  }
  return result;
}

QList<QPushButton*> LiveNotificationListFrame::responseButtons() const {
  QList<QPushButton*> result;
  QLayout* layout = ui->NotfResponseButtonFrame->layout();
  for (int i = 0; i < layout->count(); ++i) {
    // Items that are not push buttons, such as spacers, give a null pointer here and are left out.
    if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget())) result << button;
  }
  return result;
}
