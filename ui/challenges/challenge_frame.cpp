/*
 * Serves the screens from what they registered: mWidgets names the buttons and the information
 * area, mLinks maps each link label to its action, and mKeyboardModes keeps the input type per
 * field. Parts of mWidgets may be null, and each use checks for that. A link's events reach
 * eventFilter() before the label itself; a Return that activates a link then travels on to
 * keyPressEvent(), which recognises it by mpLinkKeyPress. Answers leave through handOnAnswer(),
 * which takes mpChallenge or else mpAuthResponse as the target.
 */
#include "ui/challenges/challenge_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>

namespace {

const char kFocusBorder[] = "border-style: dotted;border-width: 1px;border-radius: 6px;border-color: gray;";
const char kNoBorder[] = "border:0px";

bool isReturn(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

}  // namespace

ChallengeFrame::ChallengeFrame(QWidget* parent) : QFrame(parent) {}

ChallengeFrame::~ChallengeFrame() = default;

void ChallengeFrame::setFamilyWidgets(const FamilyWidgets& widgets) {
  mWidgets = widgets;
  // The information text may come from the gateway: shown as text, never as markup.
  if (mWidgets.infoLabel) mWidgets.infoLabel->setTextFormat(Qt::PlainText);
}

void ChallengeFrame::on_btnCancel_clicked() {
  emit cancelClicked();
}

void ChallengeFrame::OnUpdateAdditionalInfo(QString qszInfo) {
  if (!mWidgets.infoArea || !mWidgets.infoLabel) return;
  if (qszInfo.trimmed().isEmpty()) {
    mWidgets.infoArea->hide();
    mWidgets.infoLabel->clear();
    return;
  }
  static const QRegularExpression lineBreak(QStringLiteral("<br>"), QRegularExpression::CaseInsensitiveOption);
  // The label shows plain text, so a tag would be visible as written. "One<BR>two" becomes two
  // lines, while "One<br/>two" does not match and keeps its tag.
  qszInfo.replace(lineBreak, QStringLiteral("\n"));
  mWidgets.infoLabel->setText(qszInfo);
  mWidgets.infoArea->show();
}

void ChallengeFrame::OnShowSubmitButton(bool bShow) {
  if (mWidgets.submit) mWidgets.submit->setVisible(bShow);
}

void ChallengeFrame::registerLink(QLabel* label, std::function<void()> action, LinkOptions options) {
  label->setCursor(Qt::PointingHandCursor);
  label->setFocusPolicy(Qt::StrongFocus);
  label->installEventFilter(this);
  // The filter and this entry belong together: eventFilter() passes over a label that is not in
  // mLinks. Registering the same label again replaces its action and options.
  mLinks.insert(label, Link{std::move(action), options});
}

void ChallengeFrame::setLinkCaption(QLabel* label, const QString& caption) {
  // Both values go in with one arg() call, so a "%1" inside the caption is left alone; chained
  // calls would replace it.
  label->setText(AppLiterals::LINK_DEFAULT_TEXT.arg(zvui::SIDE_COLOUR_BAR_ACTIVE.text(), caption));
  label->setAccessibleName(caption);
}

void ChallengeFrame::DisableandDefocusLink() {
  for (auto it = mLinks.begin(); it != mLinks.end(); ++it) {
    // Disabling also takes the focus away from a focused label, and Qt may then move it to the
    // next widget, such as a button.
    it.key()->setEnabled(false);
    it.key()->setStyleSheet(QLatin1String(kNoBorder));
  }
}

void ChallengeFrame::addVirtualKeyboardAction(QLineEdit* field, const QString& inputType) {
  if (!AppStateMgr::ShowVirtualKeyboard()) return;
  // QLineEdit makes itself the parent of the action it creates; HandleVirtualKeyboard() finds the
  // field through that parent.
  QAction* action = field->addAction(QIcon(zvui::VIRTUAL_KEYBOARD.text()), QLineEdit::TrailingPosition);
  action->setToolTip(QStringLiteral("Virtual keyboard"));
  mKeyboardModes.insert(field, inputType);
  connect(action, SIGNAL(triggered(bool)), this, SLOT(HandleVirtualKeyboard(bool)), Qt::UniqueConnection);
}

void ChallengeFrame::HandleVirtualKeyboard(bool /*bClicked*/) {
  auto* action = qobject_cast<QAction*>(sender());
  auto* field = action ? qobject_cast<QLineEdit*>(action->parent()) : nullptr;
  if (!field) return;
  field->clear();
  // The keyboard types into the focused field: make that the field whose action was pressed.
  field->setFocus(Qt::OtherFocusReason);
  uiseam::ShowVirtualKeyboard(true, mKeyboardModes.value(field, QStringLiteral("text")));
}

void ChallengeFrame::setInputsEnabled(bool enable, const QList<QLineEdit*>& fields) {
  if (mWidgets.submit) mWidgets.submit->setEnabled(enable);
  if (mWidgets.cancel) mWidgets.cancel->setEnabled(enable);
  for (QLineEdit* field : fields) {
    if (enable) {
      field->setReadOnly(false);
      // Enabling twice in a row must not make one Return submit twice, hence the unique
      // connection.
      connect(field, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);
    } else {
      // Cuts every connection from the field's signals, not just returnPressed, and enabling
      // restores only that one. The keyboard action stays connected, because there the action is
      // the sender and not the field.
      QObject::disconnect(field, nullptr, nullptr, nullptr);
      field->setReadOnly(true);
    }
  }
}

void ChallengeFrame::reportFailedCheck(const QString& message) {
  // The message is passed as an argument and not as the format, so a percent sign in it is
  // harmless.
  TSLOG_ERROR("%s", message.toUtf8().constData());
  QString shown = message;
  MBox::ShowMessage(AppTypes::MBICON_ERROR, shown, 0);
  ClearChallengeFrame();
  EnableDisableLineEdit(true);
  setFocus(Qt::OtherFocusReason);
}

bool ChallengeFrame::handOnAnswer(const QString& answer, const std::function<void(QORAAuthResponse_s&)>& fill) {
  // The older path wins when both are set; fill is not called on it.
  if (mpChallenge) {
    mpChallenge->response = answer.toStdString();
    emit handleNextChlng();
    return true;
  }
  if (!mpAuthResponse) return false;
  QORAAuthResponse_s* response = mpAuthResponse;
  response->answer = answer;
  // Runs while the record still belongs to this screen; after the signal it must not be touched
  // here.
  if (fill) fill(*response);
  // Forgotten before it leaves: whoever receives it may refill this screen at once.
  mpAuthResponse = nullptr;
  emit handleAuthResponse(response);
  return true;
}

ChlngHandlerFrame* ChallengeFrame::host() const {
  QWidget* parent = parentWidget();
  // The direct parent is only a container in between. A missing parent or a grandparent of another
  // type gives null, so callers must check.
  return parent ? qobject_cast<ChlngHandlerFrame*>(parent->parentWidget()) : nullptr;
}

void ChallengeFrame::keyPressEvent(QKeyEvent* event) {
  const bool activatedALink = event == mpLinkKeyPress;
  // Cleared on every key press: the pointer is only compared, and a later event could reuse the
  // same address and be swallowed by mistake.
  mpLinkKeyPress = nullptr;
  if (activatedALink) {
    event->accept();
    return;
  }
  if (isReturn(event)) {
    // hasFocus() picks the button and isEnabled() keeps a locked screen from submitting again.
    // Return with the focus elsewhere does nothing here, but is still accepted.
    if (mWidgets.submit && mWidgets.submit->hasFocus() && mWidgets.submit->isEnabled()) {
      on_btnSubmit_clicked();
    } else if (mWidgets.cancel && mWidgets.cancel->hasFocus() && mWidgets.cancel->isEnabled()) {
      emit cancelClicked();
    }
  } else if (event->key() == Qt::Key_CapsLock && mbWarnsOfCapsLock) {
    utils::CheckCapsLockState();
  } else if (mbPassesOtherKeys) {
    // Not this screen's key: the host takes Escape as cancel.
    event->ignore();
    return;
  }
  // The other screens keep every key: Escape in them must not reach the host and cancel.
  event->accept();
}

bool ChallengeFrame::eventFilter(QObject* watched, QEvent* event) {
  auto* label = qobject_cast<QLabel*>(watched);
  const auto link = label ? mLinks.constFind(label) : mLinks.constEnd();
  if (link == mLinks.constEnd()) return QFrame::eventFilter(watched, event);
  // Without this option a disabled link still reacts to the events that reach the filter.
  if (link->options.ignoreWhenDisabled && !label->isEnabled()) return QFrame::eventFilter(watched, event);

  bool activate = false;
  switch (event->type()) {
    case QEvent::FocusIn:
      label->setStyleSheet(QLatin1String(kFocusBorder));
      break;
    case QEvent::FocusOut:
      label->setStyleSheet(QLatin1String(kNoBorder));
      break;
    case QEvent::MouseButtonPress: {
      const auto* press = static_cast<QMouseEvent*>(event);
      // The comparison is exact: with the option set, Meta alone blocks the press, while Meta with
      // Shift still activates the link.
      activate = press->button() == Qt::LeftButton &&
                 !(link->options.metaPressDoesNotActivate && press->modifiers() == Qt::MetaModifier);
      break;
    }
    case QEvent::KeyPress:
      activate = isReturn(static_cast<QKeyEvent*>(event));
      // Only an activating press is remembered; any other key clears the mark, so keyPressEvent()
      // treats it normally.
      mpLinkKeyPress = activate ? event : nullptr;
      break;
    default:
      break;
  }
  if (activate) {
    const std::function<void()> action = link->action;  // the action may change the links
    // Disabled before the action runs, so that an action which enables links again has the last
    // word.
    DisableandDefocusLink();
    if (action) action();
  }
  // The base filter does not consume the event, so the label still receives it and an unhandled
  // key press goes up to the screen.
  return QFrame::eventFilter(watched, event);
}
