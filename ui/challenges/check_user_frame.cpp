/*
 * Collects a user id and, where the challenge configures groups, a listed or typed group, and
 * turns them into the id to answer with. UpdateChallengeFrame reads the challenge's entries first
 * and then fills the group box, the last user's data, the remember box and the completers.
 * Submitting locks the id field and buttons, checks the input, composes one form for display and
 * one for sending, stores both in AppStateMgr and passes the answer on by one of three routes. The
 * separator and the two type flags are shared state: reading the configuration, splitting a typed
 * id and submitting can each set flags.
 */
#include "ui/challenges/check_user_frame.h"

#include "appcore/app_ini.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/mbox.h"
#include "ui_check_user_frame.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QSettings>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

const char kGroupArrowStyle[] = "QComboBox::down-arrow{\nimage: url(%1);\nborder-width: 0px;\n}";
// With a drop-down of zero width no arrow is shown, as an editable group is typed and not picked.
const char kEditableGroupStyle[] =
    "QComboBox::down-arrow{\nborder:  0;\n}#cmbGroup::drop-down {\nsubcontrol-origin: padding;\n"
    "subcontrol-position: top right;\nwidth: 0px;\nborder-top-right-radius: 0px;\nborder-bottom-right-radius: 0px;\n}";

// A missing key and a value that is not a string both come out as empty text, so callers need only
// test for empty.
QString jsonText(const QJsonObject& object, const char* key) {
  return object.value(QLatin1String(key)).toString().trimmed();
}

// "FQDN" (any letter case) appends separator and group: flag 0; anything else: 1.
int relativeFlag(const QJsonObject& object, const char* key) {
  // A missing key reads as empty text and therefore gives 1, the id alone.
  return jsonText(object, key).compare(QLatin1String("FQDN"), Qt::CaseInsensitive) == 0 ? 0 : 1;
}

QString applyCase(const QString& text, int letterCase) {
  if (letterCase == LETTER_CASE_UPPER) return text.toUpper();
  if (letterCase == LETTER_CASE_LOWER) return text.toLower();
  return text;
}

// The type is tested before the cast, because only key events may be read as QKeyEvent. Both the
// main Return key and the keypad's Enter count.
bool isReturn(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QCompleter* makeCompleter(QWidget* field, QObject* delegateParent, QStringListModel* model, const char* popupName) {
  auto* completer = new QCompleter(model, field);
  // A view does not take ownership of its delegate, so the delegate needs a parent that will
  // delete it.
  completer->popup()->setItemDelegate(new QStyledItemDelegate(delegateParent));
  completer->popup()->setObjectName(QLatin1String(popupName));
  completer->popup()->setFocusPolicy(Qt::NoFocus);
  completer->setFilterMode(Qt::MatchStartsWith);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  // Qt can use this order for a binary search only when matching is case-sensitive too. Matching
  // here ignores case, so the list is scanned, and an unsorted one such as the remembered groups
  // still completes correctly.
  completer->setModelSorting(QCompleter::CaseSensitivelySortedModel);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  return completer;
}

}  // namespace

CheckUserFrame::CheckUserFrame(QWidget* parent) : ChallengeFrame(parent), ui(new Ui::CheckUserFrame) {
  ui->setupUi(this);
  setFamilyWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo});
  // The screen acts on Return and Enter only (through its filter); Escape cancels at the host.
  setPassesOtherKeysToHost(true);

  setLinkCaption(ui->lblForgotUsername, zvui::FORGOT_LOGIN_ID.text());
  LinkOptions linkOptions;
  linkOptions.ignoreWhenDisabled = true;
  linkOptions.metaPressDoesNotActivate = true;
  registerLink(ui->lblForgotUsername, [this] { HandleForgotUsername(); }, linkOptions);
  // The link stays out of reach until UpdateChallengeFrame has asked whether it may be shown.
  ui->lblForgotUsername->setEnabled(false);
  ui->lblForgotUsername->hide();

  ui->cmbGroup->view()->window()->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);

  // The font changes only how the id is drawn; text() still returns what was typed. With the
  // upper-case setting a typed "Bob" looks like "BOB", and on_btnSubmit_clicked converts the
  // string itself.
  QFont font = ui->leUsername->font();
  switch (AppStateMgr::getUserIDDisplayLetterCase()) {
    case LETTER_CASE_UPPER:
      font.setCapitalization(QFont::AllUppercase);
      break;
    case LETTER_CASE_LOWER:
      font.setCapitalization(QFont::AllLowercase);
      break;
    default:
      break;
  }
  ui->leUsername->setFont(font);

  // Giving the combo box a line edit makes it editable and hands over ownership of the edit. For a
  // fixed list of groups UpdateChallengeFrame sets this edit read-only, so the text can then come
  // only from the list.
  auto* groupEdit = new CustomLineEdit(ui->cmbGroup);
  ui->cmbGroup->setLineEdit(groupEdit);
  connect(groupEdit, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);

  ui->leUsername->setPlaceHolderMsg(zvui::PH_USER_NAME.text());
  ui->cbRememberUsername->setText(zvui::CHECKBOX_MESSAGE.text());
  for (QObject* watched : {static_cast<QObject*>(ui->cbRememberUsername), static_cast<QObject*>(ui->leUsername),
                           static_cast<QObject*>(ui->btnSubmit), static_cast<QObject*>(ui->btnCancel)}) {
    // eventFilter sees the key presses of these four before the widgets do; it handles Return on
    // the box and the buttons, and Ctrl+Space in the id field.
    watched->installEventFilter(this);
  }
  // Starting hidden keeps SetRememberedUserID from ticking the box before UpdateChallengeFrame has
  // decided to offer it.
  ui->cbRememberUsername->hide();

  addVirtualKeyboardAction(ui->leUsername, QStringLiteral("text"));
  connect(ui->leUsername, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);
  setFocusProxy(ui->leUsername);
}

CheckUserFrame::~CheckUserFrame() {
  // The completers are children of their fields and the models children of the frame (a
  // completer would otherwise take a parentless model over), so each is deleted exactly once.
  delete ui;
}

// Locks or unlocks the id field and both buttons, and in either case moves the focus to the group
// box if it is visible, otherwise to the id field.
void CheckUserFrame::EnableDisableLineEdit(bool enable) {
  ui->btnSubmit->setEnabled(enable);
  ui->btnCancel->setEnabled(enable);
  if (enable) {
    ui->leUsername->setReadOnly(false);
    // This branch runs on each update and after each rejected submit. Without UniqueConnection the
    // connections would pile up and a single Return would submit several times.
    connect(ui->leUsername, SIGNAL(returnPressed()), this, SLOT(on_btnSubmit_clicked()), Qt::UniqueConnection);
    connect(ui->leUsername, SIGNAL(textChanged(const QString&)), this, SLOT(on_leUsername_textChanged(const QString&)),
            Qt::UniqueConnection);
  } else {
    // This cuts all connections of the field's signals, whoever made them, and enabling restores
    // only the two above. A new connection from this field therefore has to be added to the
    // enabling branch as well.
    disconnect(ui->leUsername, nullptr, nullptr, nullptr);
    ui->leUsername->setReadOnly(true);
  }
  if (ui->cmbGroup->isVisible()) {
    ui->cmbGroup->setFocus(Qt::OtherFocusReason);
  } else {
    ui->leUsername->setFocus(Qt::OtherFocusReason);
  }
}

// UpdateChallengeFrame appends to the group list and the combo box without emptying them, so this
// has to run between two updates that list groups, or each group would appear twice.
void CheckUserFrame::ClearChallengeFrame() {
  ui->leUsername->clear();
  ui->cmbGroup->clear();
  ui->cbRememberUsername->setChecked(false);
  mlstUserGroups.clear();
}

// Reads one of two layouts. An editable group has a single pair of flags at the top level, while
// listed groups carry their own pair each, which is picked when the user submits. Text that is not
// valid JSON gives an empty object: no groups, no separator and the general error message.
void CheckUserFrame::readGroupConfiguration(const QString& json, QStringList& labels) {
  const QJsonObject config = QJsonDocument::fromJson(json.toUtf8()).object();
  const QString groupType = jsonText(config, "grptype");
  mqszGroupInputLabel = jsonText(config, "input_label");
  mqszEmptyGroupMsg = jsonText(config, "empty_grp_errmsg");
  if (mqszEmptyGroupMsg.isEmpty()) {
    // A "grptype" of "branch" gives "Please enter valid branch".
    mqszEmptyGroupMsg = groupType.isEmpty() ? QStringLiteral("Kindly fill all fields")
                                            : QStringLiteral("Please enter valid ") + groupType;
  }
  mqszSeparator = jsonText(config, "separator");
  if (jsonText(config, "input_type").compare(QLatin1String("editable"), Qt::CaseInsensitive) == 0) {
    mbGroupEditable = true;
    mnSubmissionType = relativeFlag(config, "userid");
    mnDisplayType = relativeFlag(config, "user_id_display");
    return;
  }
  for (const QJsonValue& element : config.value(QLatin1String("groups")).toArray()) {
    const QJsonObject group = element.toObject();
    UserGroup_s entry;
    entry.grpName = jsonText(group, "grpname");
    // The name is what goes into the composed id, so an entry without one is unusable and is
    // skipped; a missing label merely falls back to the name.
    if (entry.grpName.isEmpty()) continue;
    entry.grpLabel = jsonText(group, "grplabel");
    if (entry.grpLabel.isEmpty()) entry.grpLabel = entry.grpName;
    entry.submissionType = relativeFlag(group, "userid");
    entry.displayType = relativeFlag(group, "user_id_display");
    mlstUserGroups.append(entry);
    labels.append(entry.grpLabel);
  }
}

// Fills the screen from mpAuthResponse. Without a record the default header stays, no group is
// offered and the status counts as 0, so no last user is filled in. Enabling the field first also
// connects on_leUsername_textChanged, which therefore runs for the ids set further down.
void CheckUserFrame::UpdateChallengeFrame() {
  mbGroupEditable = false;
  EnableDisableLineEdit(true);
  ChlngHandlerFrame* frameHost = host();
  if (frameHost) frameHost->SetFrameHeader(zvui::HEADER_USERNAME.text());
  ui->cmbGroup->setStyleSheet(QString::fromLatin1(kGroupArrowStyle).arg(zvui::DROP_DOWN_ARROW_BLUE.text()));
  const AppTypes::GroupDetails_s last = AppStateMgr::GetGroupDetails();
  const QORAAuthResponse_s* R = mpAuthResponse;
  const int status = R ? R->challengeResponse.status.statusCode : 0;

  bool sdkChallenge = false;
  bool autoMode = false;
  QString groupJson;
  if (R) {
    for (const QORAChallengeInfo_s& pair : R->challengeResponse.challengeInfo) {
      const QString key = QString::fromStdString(pair.key).trimmed();
      const QString value = QString::fromStdString(pair.value).trimmed();
      auto is = [&key](const QString& name) { return key.compare(name, Qt::CaseInsensitive) == 0; };
      if (is(AppLiterals::HEADER)) {
        if (frameHost) frameHost->SetFrameHeader(value.isEmpty() ? zvui::HEADER_USERNAME.text() : value);
      } else if (is(AppLiterals::PLACEHOLDER)) {
        ui->leUsername->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_USER_NAME.text() : value);
      } else if (is(QStringLiteral("SDK_CHLNG"))) {
        if (value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0) sdkChallenge = true;
      } else if (is(QStringLiteral("SDK_CHLNG_MODE"))) {
        // AUTO counts only if an SDK_CHLNG entry saying YES came earlier in the list.
        if (sdkChallenge && value.compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0) autoMode = true;
      } else if (is(AppLiterals::USER_GROUPS)) {
        // Only kept here and parsed after the loop, so the group setup does not depend on where
        // the entry stands in the list.
        groupJson = value;
      } else if (is(AppLiterals::MAX_LENGTH)) {
        int length = value.toInt();
        // toInt gives 0 for text that is not a number, so "abc", "0" and "-5" all lead to a limit
        // of 30.
        if (length < 1) length = 30;
        AppStateMgr::SetMaxUserIDInputLength(length);
        ui->leUsername->setMaxLength(length);
      }
    }
  }

  QStringList labels;
  bool filledLastUser = false;
  if (!groupJson.isEmpty()) {
    readGroupConfiguration(groupJson, labels);
    ui->cmbGroup->show();
    if (auto* edit = dynamic_cast<CustomLineEdit*>(ui->cmbGroup->lineEdit())) {
      edit->setPlaceHolderMsg(mqszGroupInputLabel);
    }
  }
  QLineEdit* groupEdit = ui->cmbGroup->lineEdit();
  groupEdit->setAlignment(Qt::AlignCenter);
  groupEdit->setEnabled(true);
  groupEdit->setReadOnly(!mbGroupEditable);

  if (mbGroupEditable) {
    ui->cmbGroup->setStyleSheet(QString::fromLatin1(kEditableGroupStyle));
    ui->cmbGroup->clearEditText();
    // The frame is reused for many updates, and the flag makes sure the group field gets its
    // keyboard action only once.
    if (AppStateMgr::ShowVirtualKeyboard() && mbGroupKeyboardPending) {
      mbGroupKeyboardPending = false;
      addVirtualKeyboardAction(groupEdit, QStringLiteral("text"));
    }
    setFocusProxy(ui->cmbGroup);
    ui->cmbGroup->setFocus(Qt::OtherFocusReason);
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    ini.sync();
    ini.beginGroup(QStringLiteral("USERGRPS"));
    QString stored = ini.value(QStringLiteral("GROUP_NAME_LIST"), QString()).toString().trimmed();
    ini.endGroup();
    // Once unscrambled, a list such as "A;;B;A" yields A and B: empty parts are skipped and
    // repeats removed.
    QStringList remembered = utils::Unscramble(stored).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    remembered.removeDuplicates();
    SetupUserGroupCompleter(remembered);
    const QString lastGroup = last.groupName.trimmed();
    // A stored group of "None", in any letter case, counts as no group, and then the id is not
    // filled in either.
    if (!lastGroup.isEmpty() && lastGroup.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0 && status == 100) {
      ui->leUsername->setText(last.userId);
      // Set after the id, because setting the id may split it at the separator and write a group
      // here; the stored group has the last word.
      ui->cmbGroup->setEditText(last.groupName);
      filledLastUser = true;
    }
  } else {
    labels.removeDuplicates();
    // Reached without any group configuration and also when no listed group had a name; the box
    // shown above is hidden again.
    if (labels.isEmpty()) {
      setFocusProxy(ui->leUsername);
      ui->cmbGroup->hide();
      if (status == 100) {
        ui->leUsername->setText(last.userId);
        filledLastUser = true;
      }
      ui->leUsername->setFocus(Qt::OtherFocusReason);
    } else {
      for (const QString& label : labels) {
        ui->cmbGroup->addItem(label);
        const int row = ui->cmbGroup->count() - 1;
        ui->cmbGroup->setItemData(row, label, Qt::ToolTipRole);
        ui->cmbGroup->setItemData(row, int(Qt::AlignCenter), Qt::TextAlignmentRole);
      }
      // With a list to choose from, the last user's id is not filled in and the user starts at the
      // group.
      setFocusProxy(ui->cmbGroup);
      ui->cmbGroup->setFocus(Qt::OtherFocusReason);
    }
  }

  // The box is withheld if either this challenge or the state store says the user is in automatic
  // mode.
  const bool rememberOffered = !((sdkChallenge && autoMode) || AppStateMgr::IsUserOnAutoMode());
  ui->cbRememberUsername->setVisible(rememberOffered);
  // The last user's id filled in shows whether that user asked to be remembered.
  if (filledLastUser && rememberOffered) {
    QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
    ui->cbRememberUsername->setChecked(AppIni::IsRememberedUser(AppIni::ReadRememberedUsers(ini), last));
  }
  const bool forgotLink = AppStateMgr::IsForgotLoginIDLinkVisible();
  ui->lblForgotUsername->setEnabled(forgotLink);
  ui->lblForgotUsername->setVisible(forgotLink);

  QStringList known;
  if (R) {
    // The SDK's ids are UTF-8 like every other text it passes.
    for (const std::string& id : R->options) known.append(QString::fromUtf8(id.c_str(), int(id.size())));
  }
  // The popup lists ids in model order. This sort goes by character code, so capitals come first:
  // "Zoe" stands before "adam".
  std::sort(known.begin(), known.end());
  SetupUserIdCompleter(known);
}

// Replaces the list of ids offered while typing. The new completer is installed before the old one
// is deleted, so the field never refers to a deleted object, and the old model goes last because
// its completer uses it. On the first call both old pointers are null and the deletes do nothing.
void CheckUserFrame::SetupUserIdCompleter(QStringList list) {
  QStringListModel* oldModel = mpUserIdModel;
  // The line edit deletes a replaced completer of its own; the guard sees that.
  QPointer<QCompleter> oldCompleter = mpUserIdCompleter;
  mpUserIdModel = new QStringListModel(list, this);
  mpUserIdCompleter = makeCompleter(ui->leUsername, this, mpUserIdModel, "UserIDCompleterPopup");
  ui->leUsername->setCompleter(mpUserIdCompleter);
  delete oldCompleter;
  delete oldModel;
}

void CheckUserFrame::SetupUserGroupCompleter(QStringList list) {
  QStringListModel* oldModel = mpGroupModel;
  QPointer<QCompleter> oldCompleter = mpGroupCompleter;
  mpGroupModel = new QStringListModel(list, this);
  mpGroupCompleter = makeCompleter(ui->cmbGroup, this, mpGroupModel, "UserGroupCompleterPopup");
  // This needs the line edit given to the combo box in the constructor; Qt refuses a completer on
  // a combo box that is not editable.
  ui->cmbGroup->setCompleter(mpGroupCompleter);
  delete oldCompleter;
  delete oldModel;
}

void CheckUserFrame::SetUserID(QString user) {
  ui->leUsername->setEnabled(AppStateMgr::IsUserNameFieldEditable());
  // Setting the text runs on_leUsername_textChanged. Once "@" has been read as the separator,
  // "bob@sales" leaves "bob" in the field and "sales" is tried as the group.
  ui->leUsername->setText(user.trimmed());
}

void CheckUserFrame::SetRememberedUserID(QString user) {
  SetUserID(user);
  // Only where the user can see and change it: a hidden box must not remember anyone.
  if (!ui->cbRememberUsername->isHidden()) ui->cbRememberUsername->setChecked(true);
}

void CheckUserFrame::HandleForgotUsername() {
  emit RequestProgressFrame();
  ui->leUsername->setReadOnly(false);
  DisableandDefocusLink();
  emit ShowForgotLoginIdframe(2);
}

void CheckUserFrame::HideUserNameCompleter() {
  ui->leUsername->setReadOnly(false);
  if (mpUserIdCompleter) mpUserIdCompleter->popup()->hide();
}

// A list of names open under the field goes with the screen: the next screen never shows it.
void CheckUserFrame::hideEvent(QHideEvent* event) {
  for (QCompleter* completer : {mpUserIdCompleter, mpGroupCompleter}) {
    // The group completer stays null until SetupUserGroupCompleter has run.
    if (completer) completer->popup()->hide();
  }
  ChallengeFrame::hideEvent(event);
}

// Locks the id field first, so another Return in it cannot submit again. The two rejecting
// branches unlock it; after an accepted id it stays locked until EnableDisableLineEdit(true) is
// called again.
void CheckUserFrame::on_btnSubmit_clicked() {
  EnableDisableLineEdit(false);
  QString group = ui->cmbGroup->currentText().trimmed();
  const QString user = applyCase(ui->leUsername->text().trimmed(), AppStateMgr::getUserIDDisplayLetterCase());
  QString display = user;

  // The visibility test keeps a screen without groups from being rejected for its empty group
  // text.
  if (ui->cmbGroup->isVisible() && group.isEmpty()) {
    QString message = mqszEmptyGroupMsg;
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    ui->cmbGroup->clearEditText();
    ui->leUsername->clear();
    EnableDisableLineEdit(true);
    ui->cmbGroup->setFocus(Qt::OtherFocusReason);
  } else if (user.isEmpty()) {
    QString message = zvui::EMPTY_USERNAME.text();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    EnableDisableLineEdit(true);
    // Unlocking puts the focus on a visible group box, but here the id is what is missing.
    ui->leUsername->setFocus(Qt::OtherFocusReason);
  } else {
    if (!mbGroupEditable) {
      const QString shown = group;
      // The box shows labels while the id needs the group's name and flags. The loop runs to the
      // end, so of several groups with the same label the last one decides.
      for (const UserGroup_s& entry : mlstUserGroups) {
        if (entry.grpLabel != shown) continue;
        group = entry.grpName;
        mnSubmissionType = entry.submissionType;
        mnDisplayType = entry.displayType;
      }
    }
    AppTypes::GroupDetails_s details;
    details.groupName = group;
    details.separator = mqszSeparator;
    details.userId = user;
    details.submissionRelative = mnSubmissionType;
    details.displayRelative = mnDisplayType;
    if (mnDisplayType == 0) display = user + mqszSeparator + group;
    // With "bob", "@" and "sales", submission flag 0 and display flag 1, "bob@sales" is sent while
    // "bob" is shown.
    QString userId = mnSubmissionType == 0 ? user + mqszSeparator + group : user;
    // The response case covers the whole composed id, group included: "bob@sales" becomes
    // "BOB@SALES" for upper case. The display name and the stored details keep the display case.
    userId = applyCase(userId, AppStateMgr::GetUserIDResponseLetterCase());
    // The state is written before the answer goes out, so code run by the signals below already
    // finds the new user.
    AppStateMgr::SetDisplayUserName(display);
    AppStateMgr::SetSessionUserName(userId);
    AppStateMgr::SetGroupDetails(details);

    // A challenge record takes precedence over the response. With neither set, the names are
    // stored but nothing is sent.
    if (mpChallenge) {
      mpChallenge->response = userId.toStdString();
      emit handleNextChlng();
    } else if (mpAuthResponse && mpAuthResponse->challengeType == AppTypes::CHLNG_TOTP_USER) {
      emit GetTotpForUsers(userId);
    } else if (mpAuthResponse) {
      handOnAnswer(userId);
    }
  }
  if (ui->cbRememberUsername->isChecked()) AppStateMgr::UsernameToBeRemembered(true);
}

void CheckUserFrame::on_leUsername_textChanged(const QString& text) {
  // This test also ends the nested call caused by setText below, since the first part no longer
  // contains the separator.
  if (mqszSeparator.trimmed().isEmpty() || !text.contains(mqszSeparator)) return;
  // With "@" as the separator, "bob@" gives only an id, "@" alone empties the field, and "a@b@c"
  // gives id "a" and group "b" while "c" is dropped.
  const QStringList parts = text.split(mqszSeparator, Qt::SkipEmptyParts);
  ui->leUsername->setText(parts.value(0));
  if (parts.size() < 2) {
    TSLOG_DEBUG("Unable to set the user group as remembered user name does not contain the separator specified");
    return;
  }
  if (mbGroupEditable && mnSubmissionType == 0) {
    ui->cmbGroup->setEditText(parts.at(1));
    return;
  }
  QString group = parts.at(1);
  // The text carries the group's name but the box lists labels, so the name is translated before
  // the search. The matching entry also supplies the submission flag tested next.
  for (const UserGroup_s& entry : mlstUserGroups) {
    if (entry.grpName != group) continue;
    group = entry.grpLabel;
    mnSubmissionType = entry.submissionType;
  }
  if (mnSubmissionType == 0) {
    const int index = ui->cmbGroup->findData(group, Qt::DisplayRole, Qt::MatchExactly);
    // An unknown group gives -1 and leaves the current choice as it is.
    if (index >= 0) ui->cmbGroup->setCurrentIndex(index);
  }
}

bool CheckUserFrame::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  // A submit disables both buttons, so Return on them is not acted on here while the screen is
  // locked.
  if (widget && widget->isEnabled() && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == ui->cbRememberUsername && isReturn(event)) {
      ui->cbRememberUsername->toggle();
    } else if (watched == ui->leUsername && key->key() == Qt::Key_Space &&
               (key->modifiers() & Qt::ControlModifier)) {
      if (mpUserIdCompleter) {
        // An empty prefix matches every known id, so Ctrl+Space opens the full list whatever has
        // been typed.
        mpUserIdCompleter->setCompletionPrefix(QString());
        mpUserIdCompleter->complete();
      }
    } else if (watched == ui->btnSubmit && isReturn(event)) {
      on_btnSubmit_clicked();
    } else if (watched == ui->btnCancel && isReturn(event)) {
      emit cancelClicked();
      // Cancel is finished here; the other handled keys still go on to the base class's filter.
      return true;
    }
  }
  return ChallengeFrame::eventFilter(watched, event);
}
