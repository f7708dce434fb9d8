// The check-user screen: its form, what the challenge information and the user-group
// configuration make of it, the composition of the id that is sent, the splitting of a typed id
// that carries a group, the time-based-code user choice and the completer key.
#include "app/support/recording_seams.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "form_conformance.h"
#include "ui/challenges/check_user_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui_test_support.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

using form::FixedHeight;
using form::Is;

namespace {

using Info = std::vector<QORAChallengeInfo_s>;

// Four entries, of which two become items: BRA shows its label, and BRB, having none, shows its
// name. The entry with an empty name and the bare number 7 are dropped. BRA is sent and shown with
// its group, while BRB is relative; "fqdn" in small letters checks that the value's letter case
// does not matter.
const char kBranches[] =
    R"({"grptype":"Branch","separator":"#","groups":[{"grpname":"BRA","grplabel":"Branch A","userid":"FQDN",)"
    R"("user_id_display":"fqdn"},{"grpname":"BRB","userid":"relative"},{"grpname":""}, 7]})";

// The screen in its host, filled as the main window fills it.
struct Hosted {
  // Declared before the frame so that the frame is destroyed first. A host that owned the frame as
  // a child would otherwise delete a plain member.
  ChlngHandlerFrame host;
  CheckUserFrame frame;
  QORAAuthResponse_s record;

  Hosted() { host.addChallengeFrame(&frame); }
  // Puts a whole new challenge into the same record, so the answer and options of an earlier fill
  // do not carry over. The default status 100 is the one under which the last user's id is filled
  // in; tests pass 201 for a status where it is not.
  void fill(Info info, int type = 0, std::vector<std::string> options = {}, int status = 100) {
    record = QORAAuthResponse_s();
    record.challengeType = AppTypes::Challenge(type);
    record.challengeResponse.challengeInfo = std::move(info);
    record.challengeResponse.status.statusCode = status;
    record.options = std::move(options);
    host.SetMode(type);
    // The frame gets a pointer to the record and writes its answer there on submit, so tests read
    // the result from record.answer.
    frame.SetQoraChallenge(nullptr, &record);
  }
  // Returns null if no child has both this name and this type; callers use the result directly.
  template <class T>
  T* get(const char* name) {
    return frame.findChild<T*>(QLatin1String(name));
  }
  QComboBox* group() { return get<QComboBox>("cmbGroup"); }
  QLineEdit* user() { return get<QLineEdit>("leUsername"); }
};

}  // namespace

// Each test fills a Hosted screen with a challenge, then reads its widgets or submits it. The
// outcome of a submission shows in three places: the frame's signals, the answer in the record and
// the values left in AppStateMgr. That store is shared by the whole process, so init() brings it
// to a known state first.
class CheckUserFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  // Qt Test runs this before each test function and again before each data row, so no row sees the
  // last user or flags of the one before.
  void init() {
    uitest::ResetStore();
    // Remembered users and groups are read from this file, so it points into the temporary
    // directory and not at a user's own settings.
    AppStateMgr::SetIniFile(dir_.filePath(QStringLiteral("app.ini")));
    AppStateMgr::SetGroupDetails(AppTypes::GroupDetails_s());
    AppStateMgr::SetForgotLoginIDVisible(false);
    AppStateMgr::SetUserOnAutoMode(false);
  }

  void form() {
    // Built without a host or a challenge, so what is checked here is the form's own starting
    // state.
    CheckUserFrame frame;
    form::CheckForm(&frame, {
                                {"CheckUserFrame", Is<CheckUserFrame>("CheckUserFrame"), {}, "Frame"},
                                {"verticalLayout_2", Is<QVBoxLayout>("QVBoxLayout")},
                                {"innerCUF", Is<QFrame>("QFrame")},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"cmbGroup", Is<QComboBox>("QComboBox")},
                                {"leUsername", Is<CustomLineEdit>("CustomLineEdit"), {}, ""},
                                {"frame", Is<QFrame>("QFrame")},
                                {"horizontalLayout_2", Is<QHBoxLayout>("QHBoxLayout")},
                                {"lblForgotUsername", Is<QLabel>("QLabel")},
                                {"frmRememberMe", Is<QFrame>("QFrame")},
                                {"horizontalLayout", Is<QHBoxLayout>("QHBoxLayout")},
                                {"cbRememberUsername", Is<QCheckBox>("QCheckBox"), {}, "Remember Me"},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"verticalLayout_4", Is<QVBoxLayout>("QVBoxLayout")},
                                {"lblInfo", Is<QLabel>("QLabel"), {}, ""},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"horizontalLayout_3", Is<QHBoxLayout>("QHBoxLayout")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                            });
    QCOMPARE(frame.size(), QSize(879, 596));
    QCOMPARE(frame.findChild<QLineEdit*>("leUsername")->maxLength(), 30);
    QVERIFY(frame.findChild<QComboBox*>("cmbGroup")->isEditable());
    QVERIFY(frame.findChild<QLabel*>("lblInfo")->font().bold());
    // Before any group configuration the id is sent and shown as typed.
    QCOMPARE(frame.submissionType(), 1);
    // Here 1 means the id alone and 0 means the id with its group, as with submissionRelative
    // further down.
    QCOMPARE(frame.displayType(), 1);
    frame.findChild<QWidget*>("cbRememberUsername")->show();
    // An editable combo box hands the focus to its inner line edit; the chain is the form's.
    frame.findChild<QComboBox*>("cmbGroup")->setEditable(false);
    form::CheckTabOrder(&frame, {"cmbGroup", "leUsername", "lblForgotUsername", "cbRememberUsername", "btnSubmit",
                                 "btnCancel"});
  }

  void userGroups_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("groupShown");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("emptyMessage");
    // The message for an empty group is put together from grptype: "Branch" gives "Please enter
    // valid Branch". Without a grptype, and without a message of its own, the general "Kindly fill
    // all fields" is used.
    QTest::newRow("listed groups") << kBranches << true << false << QStringList{"Branch A", "BRB"} << "#"
                                   << "Please enter valid Branch";
    QTest::newRow("duplicate labels give one item")
        << R"({"groups":[{"grpname":"A","grplabel":"Same"},{"grpname":"B","grplabel":"Same"}]})" << true << false
        << QStringList{"Same"} << "" << "Kindly fill all fields";
    // No groups are listed, yet the field is shown because the user may type one. The
    // configuration's own empty_grp_errmsg takes the place of the built message.
    QTest::newRow("editable in any letter case")
        << R"({"input_type":"EDITABLE","separator":"@","empty_grp_errmsg":"Enter a domain","userid":"FQDN"})" << true
        << true << QStringList{} << "@" << "Enter a domain";
    // Valid JSON that is an array and not an object counts as no configuration: the group field
    // stays hidden and the defaults apply.
    QTest::newRow("not an object: no groups") << "[1,2]" << false << false << QStringList{} << ""
                                              << "Kindly fill all fields";
  }
  void userGroups() {
    QFETCH(QString, json);
    QFETCH(bool, groupShown);
    QFETCH(bool, editable);
    QFETCH(QStringList, items);
    QFETCH(QString, separator);
    QFETCH(QString, emptyMessage);
    Hosted h;
    h.host.show();
    // The key is in small letters here and in capitals in other tests; both must be recognised.
    h.fill({{"user_groups", json.toStdString()}});
    QCOMPARE(h.group()->isVisible(), groupShown);
    QCOMPARE(h.frame.groupEditable(), editable);
    QStringList shown;
    for (int i = 0; i < h.group()->count(); ++i) shown << h.group()->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(h.frame.separator(), separator);
    QCOMPARE(h.frame.emptyGroupMessage(), emptyMessage);
    // The combo box stays editable in Qt's sense even for listed groups, since lineEdit() would be
    // null otherwise. Typing is prevented by making that inner line edit read-only.
    QCOMPARE(h.group()->lineEdit()->isReadOnly(), !editable);
  }

  void absentGroupsPrefillTheLastUser() {
    AppTypes::GroupDetails_s last;
    last.userId = QStringLiteral("jdoe");
    AppStateMgr::SetGroupDetails(last);
    Hosted h;
    h.host.show();
    h.fill({});
    QVERIFY(!h.group()->isVisible());
    QCOMPARE(h.user()->text(), QStringLiteral("jdoe"));
    // The store still holds jdoe, but under status 201 the field must be emptied, not left as the
    // previous fill had it.
    h.fill({}, 0, {}, 201);
    QVERIFY(h.user()->text().isEmpty());
  }

  // The last user's id filled in comes with "Remember Me" ticked exactly when that user asked
  // to be remembered: the id as it went out (with its group where it is sent that way), in any
  // letter case.
  void theLastUserShowsWhetherRemembered_data() {
    QTest::addColumn<QString>("remembered");  // REMEMBEREDGRP of CACHE
    QTest::addColumn<QString>("groups");      // USER_GROUPS (editable, FQDN) or none
    QTest::addColumn<bool>("ticked");
    const QString editable = R"({"input_type":"editable","separator":"#","userid":"FQDN"})";
    // The remembered ids form one list separated by semicolons, so jdoe has to be found as its
    // second entry.
    QTest::newRow("remembered") << "bob;jdoe" << "" << true;
    QTest::newRow("remembered in other letters") << "JDOE" << "" << true;
    QTest::newRow("someone else remembered") << "bob" << "" << false;
    QTest::newRow("nobody remembered") << "" << "" << false;
    QTest::newRow("remembered with the group") << "jdoe#CORP" << editable << true;
    // With this configuration the id goes out as jdoe#CORP, so a remembered plain "jdoe" is a
    // different id and leaves the box unticked.
    QTest::newRow("the id alone, sent with its group") << "jdoe" << editable << false;
  }
  void theLastUserShowsWhetherRemembered() {
    QFETCH(QString, remembered);
    QFETCH(QString, groups);
    QFETCH(bool, ticked);
    {
      // The block ends the QSettings object's life, which writes the file before the screen reads
      // it.
      QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
      ini.setValue(QStringLiteral("CACHE/REMEMBEREDGRP"), remembered);
    }
    AppTypes::GroupDetails_s last;
    last.userId = QStringLiteral("jdoe");
    last.groupName = groups.isEmpty() ? QStringLiteral("NONE") : QStringLiteral("CORP");
    last.separator = QStringLiteral("#");
    // Without groups the id counts as sent alone (1). With them it counts as sent with its group
    // (0), so the stored parts jdoe, # and CORP make up jdoe#CORP for the comparison.
    last.submissionRelative = groups.isEmpty() ? 1 : 0;
    AppStateMgr::SetGroupDetails(last);
    Hosted h;
    h.host.show();
    h.fill(groups.isEmpty() ? Info{} : Info{{"USER_GROUPS", groups.toStdString()}});
    // Even where the id is sent with its group, the user field shows only the user part.
    QCOMPARE(h.user()->text(), QStringLiteral("jdoe"));
    QCOMPARE(h.get<QCheckBox>("cbRememberUsername")->isChecked(), ticked);
    // Not the last user's id (another status): nothing filled, nothing ticked.
    h.fill({}, 0, {}, 201);
    QVERIFY(!h.get<QCheckBox>("cbRememberUsername")->isChecked());
    // Every test uses the same file path, so the remembered list is removed before it can reach
    // the next one.
    QFile::remove(AppStateMgr::GetIniFile());
  }

  void challengeInformation_data() {
    QTest::addColumn<Info>("info");
    QTest::addColumn<bool>("rememberShown");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("header");
    QTest::newRow("nothing") << Info{} << true << 30 << QStringLiteral("Internet Banking User ID");
    QTest::newRow("SDK challenge in auto mode hides Remember Me")
        << Info{{"SDK_CHLNG", "yes"}, {"sdk_chlng_mode", "Auto"}} << false << 30
        << QStringLiteral("Internet Banking User ID");
    // The same two entries as in the row above, but in the other order. The mode is honoured only
    // once the SDK mark has been met, so the order of the information list matters.
    QTest::newRow("auto mode before the SDK mark counts for nothing")
        << Info{{"SDK_CHLNG_MODE", "AUTO"}, {"SDK_CHLNG", "YES"}} << true << 30
        << QStringLiteral("Internet Banking User ID");
    // The header is also trimmed: " Who are you? " appears without its outer blanks.
    QTest::newRow("keys in any letter case") << Info{{"header", " Who are you? "}, {"Max_Length", "12"}} << true << 12
                                             << "Who are you?";
    // Zero, a negative number and text that is not a number are all refused as a length, and the
    // form's limit of 30 stays in force.
    QTest::newRow("MAX_LENGTH 0") << Info{{"MAX_LENGTH", "0"}} << true << 30
                                  << QStringLiteral("Internet Banking User ID");
    QTest::newRow("MAX_LENGTH -5") << Info{{"MAX_LENGTH", "-5"}} << true << 30
                                   << QStringLiteral("Internet Banking User ID");
    QTest::newRow("MAX_LENGTH abc") << Info{{"MAX_LENGTH", "abc"}} << true << 30
                                    << QStringLiteral("Internet Banking User ID");
  }
  void challengeInformation() {
    QFETCH(Info, info);
    QFETCH(bool, rememberShown);
    QFETCH(int, maxLength);
    QFETCH(QString, header);
    Hosted h;
    h.host.show();
    h.fill(info);
    QCOMPARE(h.get<QCheckBox>("cbRememberUsername")->isVisible(), rememberShown);
    QCOMPARE(h.user()->maxLength(), maxLength);
    // The limit is also kept in the store, and must agree with the one on the field.
    QCOMPARE(AppStateMgr::GetMaxUserIDInputLength(), maxLength);
    QCOMPARE(h.host.findChild<QLabel*>("lblHeader")->text(), header);
  }

  void composition_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("label");
    // Letter cases by number, as the rows show: 0 gives capitals, 1 small letters and 2 leaves the
    // id as it is.
    QTest::addColumn<int>("displayCase");
    QTest::addColumn<int>("responseCase");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("storedGroup");
    QTest::addColumn<QString>("storedUser");
    const QString both = R"({"separator":"#","groups":[{"grpname":"BRA","grplabel":"Branch A","userid":"FQDN","user_id_display":"FQDN"}]})";
    const QString displayOnly = R"({"separator":"#","groups":[{"grpname":"BRA","grplabel":"Branch A","user_id_display":"FQDN"}]})";
    const QString sameLabel = R"({"separator":"#","groups":[{"grpname":"AAA","grplabel":"Branch A"},)"
                              R"({"grpname":"BRA","grplabel":"Branch A","userid":"FQDN"}]})";
    // The two forms are cased separately: jdoe with group BRA is shown as JDOE#BRA and sent as
    // jdoe#bra. The stored user id follows the display case, hence JDOE.
    QTest::newRow("both FQDN, upper display, lower response")
        << both << "Branch A" << 0 << 1 << "jdoe#bra" << "JDOE#BRA" << "BRA" << "JDOE";
    // The group has no "userid" entry, so the id is sent alone; only the display form gets the
    // separator and the group name, not the label.
    QTest::newRow("relative id, FQDN display") << displayOnly << "Branch A" << 2 << 2 << "jdoe" << "jdoe#BRA" << "BRA"
                                               << "jdoe";
    // Both entries share one item in the list, and choosing it means the later one: BRA with FQDN
    // gives jdoe#BRA. That entry says nothing about display, so the id is shown alone.
    QTest::newRow("same label twice: the later decides") << sameLabel << "Branch A" << 2 << 2 << "jdoe#BRA" << "jdoe"
                                                         << "BRA" << "jdoe";
    QTest::newRow("no groups: as typed") << "" << "" << 2 << 0 << "JDOE" << "jdoe" << "" << "jdoe";
  }
  void composition() {
    QFETCH(QString, json);
    QFETCH(QString, label);
    QFETCH(int, displayCase);
    QFETCH(int, responseCase);
    QFETCH(QString, sent);
    QFETCH(QString, display);
    QFETCH(QString, storedGroup);
    QFETCH(QString, storedUser);
    AppStateMgr::SetUserIDDisplayLetterCase(AppLetterCase(displayCase));
    AppStateMgr::SetUserIDResponseLetterCase(AppLetterCase(responseCase));
    Hosted h;
    h.host.show();
    h.fill(json.isEmpty() ? Info{} : Info{{"USER_GROUPS", json.toStdString()}});
    if (!label.isEmpty()) h.group()->setCurrentText(label);
    h.user()->setText(QStringLiteral("jdoe"));
    QSignalSpy answered(&h.frame, &CheckUserFrame::handleAuthResponse);
    // The slot is called directly, so the checks and the composition run without depending on a
    // mouse click reaching the button.
    h.frame.on_btnSubmit_clicked();
    QCOMPARE(answered.count(), 1);
    QCOMPARE(h.record.answer, sent);
    // The session name is the id exactly as sent, while the display name has its own form and
    // letter case.
    QCOMPARE(AppStateMgr::GetSessionUsername(), sent);
    QCOMPARE(AppStateMgr::GetDisplayUserName(), display);
    const AppTypes::GroupDetails_s stored = AppStateMgr::GetGroupDetails();
    QCOMPARE(stored.groupName, storedGroup);
    QCOMPARE(stored.userId, storedUser);
    QCOMPARE(stored.separator, json.isEmpty() ? QString() : QStringLiteral("#"));
    QVERIFY(!h.get<QPushButton>("btnSubmit")->isEnabled());  // stays locked until the next challenge
    // The letter cases are shared settings, so they go back to "as is" for the tests that follow.
    AppStateMgr::SetUserIDDisplayLetterCase(LETTER_CASE_AS_IS);
    AppStateMgr::SetUserIDResponseLetterCase(LETTER_CASE_AS_IS);
  }

  void failedChecks() {
    // Records the messages, so the refused submissions below can be checked by their text without
    // anyone closing a box.
    RecordingMessageBox boxes;
    Hosted h;
    h.host.show();
    h.fill({{"USER_GROUPS", R"({"grptype":"Domain","input_type":"editable"})"}});
    h.user()->setText(QStringLiteral("jdoe"));
    h.get<QCheckBox>("cbRememberUsername")->setChecked(true);
    // Set to false after the tick, so the true found below can only come from the submission. The
    // choice is stored even though the group check then fails.
    AppStateMgr::UsernameToBeRemembered(false);
    QSignalSpy answered(&h.frame, &CheckUserFrame::handleAuthResponse);
    h.frame.on_btnSubmit_clicked();
    QCOMPARE(boxes.boxes().back().text, QStringLiteral("Please enter valid Domain"));
    QVERIFY(h.user()->text().isEmpty());  // both fields are cleared
    QVERIFY(AppStateMgr::IsUsernameRemembered());

    Hosted plain;
    plain.host.show();
    plain.fill({});
    plain.frame.on_btnSubmit_clicked();
    // Without groups only the user id can be missing, and the message names the field by its
    // header text.
    QCOMPARE(boxes.boxes().back().text,
             QStringLiteral("Internet Banking User ID field is empty. Kindly input valid Internet Banking User ID."));
    QCOMPARE(answered.count(), 0);
    // A refused submission leaves the button usable for another try, whereas an accepted one locks
    // it.
    QVERIFY(plain.get<QPushButton>("btnSubmit")->isEnabled());
  }

  void typedIdWithGroup_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    QTest::newRow("user and group name") << "jdoe#BRA" << "jdoe" << "Branch A";
    // The typed text is still cut at the separator, leaving jdoe, but BRB is configured as
    // relative and so the choice stays on Branch A.
    QTest::newRow("relative group is not chosen") << "jdoe#BRB" << "jdoe" << "Branch A";
    // Nothing stands before the separator, so the remaining part BRA is taken as the user id and
    // no group is read from it.
    QTest::newRow("empty user part") << "#BRA" << "BRA" << "Branch A";
  }
  void typedIdWithGroup() {
    QFETCH(QString, typed);
    QFETCH(QString, user);
    QFETCH(QString, group);
    Hosted h;
    h.host.show();
    h.fill({{"USER_GROUPS", kBranches}});
    // Starts from Branch A, so the BRB row can show that the choice does not move. That a typed
    // group does move it is shown by the next test, which starts from another group.
    h.group()->setCurrentIndex(0);
    // setText() does not emit textEdited, so the splitting has to react to any change of the text,
    // not just to typing.
    h.user()->setText(typed);
    QCOMPARE(h.user()->text(), user);
    QCOMPARE(h.group()->currentText(), group);
  }

  void typedIdWithGroupSelectsTheLabel() {
    Hosted h;
    h.host.show();
    h.fill({{"USER_GROUPS", R"({"separator":"#","groups":[{"grpname":"ONE","userid":"FQDN"},)"
                            R"({"grpname":"BRA","grplabel":"Branch A","userid":"FQDN"}]})"}});
    QCOMPARE(h.group()->currentText(), QStringLiteral("ONE"));
    // The user types the group's name, BRA, and the list must move from ONE to the item with that
    // group's label, Branch A.
    h.user()->setText(QStringLiteral("jdoe#BRA"));
    QCOMPARE(h.user()->text(), QStringLiteral("jdoe"));
    QCOMPARE(h.group()->currentText(), QStringLiteral("Branch A"));
  }

  void editableGroupOffersTheRememberedGroups() {
    {
      QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
      QString plain = QStringLiteral("CORP;LAB;CORP");
      // The list of remembered groups is kept scrambled in the file, so the test has to write it
      // the same way for the screen to read it.
      ini.setValue(QStringLiteral("USERGRPS/GROUP_NAME_LIST"), utils::Scramble(plain));
    }
    Hosted h;
    h.host.show();
    h.fill({{"USER_GROUPS", R"({"input_type":"editable"})"}});
    QVERIFY(h.frame.groupCompleter());
    auto* model = h.frame.groupCompleter()->model();
    // CORP appears twice in the stored list but is offered once: CORP and LAB make two rows.
    QCOMPARE(model->rowCount(), 2);
    QFile::remove(AppStateMgr::GetIniFile());
  }

  void timeBasedCodeUserChoice() {
    Hosted h;
    h.host.show();
    // With this challenge type the submit button does not answer the challenge. It asks for a code
    // for the typed user through GetTotpForUsers, so handleAuthResponse must stay silent.
    h.fill({}, AppTypes::CHLNG_TOTP_USER);
    h.user()->setText(QStringLiteral("anna"));
    QSignalSpy totp(&h.frame, &CheckUserFrame::GetTotpForUsers);
    QSignalSpy answered(&h.frame, &CheckUserFrame::handleAuthResponse);
    h.frame.on_btnSubmit_clicked();
    QCOMPARE(totp.count(), 1);
    QCOMPARE(totp.at(0).at(0).toString(), QStringLiteral("anna"));
    QCOMPARE(answered.count(), 0);
  }

  void controlSpaceOpensTheCompleter() {
    Hosted h;
    h.host.show();
    QApplication::setActiveWindow(&h.host);
    // Key presses and focus need an active window; without this wait the shortcut might not reach
    // the field.
    QVERIFY(QTest::qWaitForWindowActive(&h.host));
    h.fill({}, 0, {"zoe", "Émile", "adam"});
    auto* model = h.frame.userIdCompleter()->model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("zoe"));  // sorted, UTF-8 read
    // The order is by character code and not by language: adam, then zoe, then Émile, because É
    // comes after z in Unicode. A wrongly decoded É would fail this comparison.
    QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("Émile"));
    h.user()->setFocus();
    QTest::keyClick(h.user(), Qt::Key_Space, Qt::ControlModifier);
    // The popup may need the event loop to run before it appears, so the check is retried for a
    // while.
    QTRY_VERIFY(h.frame.userIdCompleter()->popup()->isVisible());
    // The field is empty, so nothing is filtered out and all three ids are offered.
    QCOMPARE(h.frame.userIdCompleter()->completionCount(), 3);
    h.frame.HideUserNameCompleter();
    QVERIFY(!h.frame.userIdCompleter()->popup()->isVisible());
  }

 private:
  // Holds app.ini for the whole run and deletes it with the directory when the test object is
  // destroyed.
  QTemporaryDir dir_;
};

QTEST_MAIN(CheckUserFrameTest)
#include "check_user_frame_test.moc"
