// The challenge screens' and shared dialogs' forms against the tables of their screens: object
// names, classes, size limits, texts and the tab chains walked with Tab.
#include "form_conformance.h"
#include "ui/challenges/access_code_frame.h"
#include "ui/challenges/act_code_frame.h"
#include "ui/challenges/biometric_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/device_alias_frame.h"
#include "ui/challenges/device_binding_frame.h"
#include "ui/challenges/login_id_frame.h"
#include "ui/challenges/national_id.h"
#include "ui/challenges/sec_qna_frame.h"
#include "ui/challenges/verify_auth_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/password_frame.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/toast_message.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

using form::Fixed;
using form::FixedHeight;
using form::FormRow;
using form::Is;
using form::Limits;
using form::MaxWidth;

// The slots build bare screens without filling in a challenge, so the tables describe the state
// right after construction. A row names an object and its class check and, where given, size
// limits and text. Exact window sizes, echo modes and focus details are checked separately after
// the table. A renamed or retyped widget in a form needs the same change here.
class FormsConformanceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    // Made once for the whole run, and before the first screen is constructed, because the later
    // slots don't repeat it.
    AppStateMgr::SetAutoInit(false);
  }

  void challengeHost() {
    // Built without a parent and never given a challenge frame, so fraChlng is checked as an empty
    // container. The heading is expected to be blank until something sets it.
    ChlngHandlerFrame host;
    form::CheckForm(&host, {
                               {"ChlngHandlerFrame", Is<ChlngHandlerFrame>("ChlngHandlerFrame"), {}, "Frame"},
                               {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                               {"lblHeader", Is<QLabel>("QLabel"), {}, ""},
                               {"fraChlng", Is<QFrame>("QFrame")},
                               {"verticalLayout_3", Is<QVBoxLayout>("QVBoxLayout")},
                           });
    // Qt gives a parentless widget that was never resized 640 x 480, so a match here shows that
    // the form applied its own size.
    QCOMPARE(host.size(), QSize(388, 369));
    // The container must not take focus itself, otherwise Tab would stop on it before reaching the
    // fields of the screen inside.
    QCOMPARE(host.findChild<QFrame*>("fraChlng")->focusPolicy(), Qt::NoFocus);
  }

  void passwordScreen() {
    PasswordFrame frame;
    // The attempts text of the current password still holds its %1 placeholder, because the count
    // is put in only when a challenge is shown. Code that sets this label must replace the marker
    // and not append to it. The word "Frame" expected of the root is a window title, since a
    // QFrame has no text property.
    form::CheckForm(&frame, {
                                {"PasswordFrame", Is<PasswordFrame>("PasswordFrame"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"frmContainer", Is<QFrame>("QFrame")},
                                {"gridLayout_2", Is<QGridLayout>("QGridLayout")},
                                {"leCurrentPassword", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblUpdateCurrentPasswordAttempts", Is<QLabel>("QLabel"), {}, "Attempts Left: %1"},
                                {"lePassword", Is<CustomLineEdit>("CustomLineEdit")},
                                {"btnPassPolicy", Is<QPushButton>("QPushButton"), Fixed(15, 20)},
                                {"fraPasswordLink", Is<QFrame>("QFrame")},
                                {"horizontalLayout", Is<QHBoxLayout>("QHBoxLayout")},
                                {"lblForgotPswd", Is<QLabel>("QLabel")},
                                {"leConfirmNewPassword", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblAttempts", Is<QLabel>("QLabel")},
                                {"lblInfo", Is<QLabel>("QLabel")},
                                {"tePassPolicy", Is<QTextEdit>("QTextEdit")},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"horizontalLayout_3", Is<QHBoxLayout>("QHBoxLayout")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"gridLayout_3", Is<QGridLayout>("QGridLayout")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    QCOMPARE(frame.size(), QSize(757, 500));
    // The three fields share one limit and one echo mode. With a shorter limit on the
    // confirmation, a long new password would be cut there and could never match.
    for (const char* name : {"lePassword", "leCurrentPassword", "leConfirmNewPassword"}) {
      // The lookup asks for QLineEdit although the table lists CustomLineEdit: findChild also
      // matches derived classes, and the properties checked below belong to the base class.
      auto* field = frame.findChild<QLineEdit*>(name);
      QCOMPARE(field->maxLength(), 30);
      // This echo mode hides only what is drawn; text() still returns the typed characters, so the
      // code that reads the field is not affected.
      QCOMPARE(field->echoMode(), QLineEdit::Password);
    }
    // The forgot-password label is part of the chain, between the new password and its
    // confirmation, so it must accept keyboard focus although it is a QLabel. The policy button
    // and the switch-user link are in the table but not in this chain.
    form::CheckTabOrder(&frame, {"leCurrentPassword", "lePassword", "lblForgotPswd", "leConfirmNewPassword",
                                 "btnSubmit", "btnCancel"});
  }

  void busyOverlayAndStartScreen() {
    // The overlay is constructed without a window to cover, so the size below is the one from its
    // form and not one fitted to a parent.
    ProgressFrame overlay;
    form::CheckForm(&overlay, {
                                  {"ProgressFrame", Is<ProgressFrame>("ProgressFrame"), {}, "Frame"},
                                  {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                  {"lblProgrssGif", Is<QLabel>("QLabel"), {}, ""},
                              });
    // Only the starting size is pinned down; the table sets no limits for the overlay, so it can
    // still be resized to the area it covers.
    QCOMPARE(overlay.size(), QSize(400, 300));

    LoginFrame start;
    // The button has no text and a fixed size of 350 x 106, so its look must come from something
    // other than a caption. Its object name starts with a capital B, unlike the other buttons
    // here, and Qt compares object names case-sensitively.
    form::CheckForm(&start, {
                                {"LoginFrame", Is<LoginFrame>("LoginFrame"), {}, "Frame"},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"BtnLogin", Is<QPushButton>("QPushButton"), Fixed(350, 106), ""},
                            });
  }

  void messageBox() {
    // Constructed but not executed: running a modal box would block the test until somebody closed
    // it.
    MBox box;
    // The icon, the message, the code, both buttons and the check box start with empty texts, so
    // whoever shows the box has to supply them. The dialog itself is fixed at 400 x 220, and a
    // long message can't make it grow.
    form::CheckForm(&box, {
                              {"MBox", Is<MBox>("MBox"), Fixed(400, 220)},
                              {"fraStatusMessage", Is<QFrame>("QFrame")},
                              {"gridLayout", Is<QGridLayout>("QGridLayout")},
                              {"lblIcon", Is<QLabel>("QLabel"), Fixed(64, 64), ""},
                              {"lblErrMsg", Is<QLabel>("QLabel"), {}, ""},
                              {"lblErrCode", Is<QLabel>("QLabel"), {}, ""},
                              {"fraOk", Is<QFrame>("QFrame")},
                              {"btnSubmit", Is<QPushButton>("QPushButton"), {}, ""},
                              {"btnCancel", Is<QPushButton>("QPushButton"), {}, ""},
                              {"fraUserConsent", Is<QFrame>("QFrame")},
                              {"cbRememberUserChoice", Is<QCheckBox>("QCheckBox"), {}, ""},
                          });
    // While such a box is open, the application's other windows take no input. Weaker modality
    // would let the user go on working in a window the message is about.
    QCOMPARE(box.windowModality(), Qt::ApplicationModal);
    // This hint puts a question-mark button in the title bar, and Qt may set it for dialogs by
    // default, so the box has to clear it explicitly.
    QVERIFY(!(box.windowFlags() & Qt::WindowContextHelpButtonHint));
    // isHidden() is used because the box was never shown: isVisible() would be false for all its
    // children. For a child of an invisible parent, isHidden() is true only after an explicit
    // hide, so this proves that the check box is opt-in.
    QVERIFY(box.findChild<QCheckBox*>("cbRememberUserChoice")->isHidden());
  }

  void toast() {
    // Must outlive the toast created for it, so it is declared first and the toast is destroyed
    // before the slot ends.
    QWidget window;
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    // Equal minimum and maximum widths fix the toast at 350, while its height may vary from 50 to
    // 54.
    form::CheckForm(toast, {
                               {"ToastMessage", Is<ToastMessage>("ToastMessage"), Limits({350, 50}, {350, 54})},
                               {"fraToastMessageContent", Is<QFrame>("QFrame")},
                               {"lblIcon", Is<QLabel>("QLabel"), Fixed(32, 32), ""},
                               {"fraMessageContent", Is<QFrame>("QFrame")},
                               {"lblAlertHeader", Is<QLabel>("QLabel"), {}, ""},
                               {"lblAlertMessage", Is<QLabel>("QLabel"), {}, ""},
                           });
    // The toast is a window of its own although it is created with another widget, so it can't be
    // clipped to that widget's area.
    QVERIFY(toast->isWindow());
    QVERIFY(toast->windowFlags() & Qt::FramelessWindowHint);
    // Goes together with the frameless flag: on Windows Qt needs a frameless window for a
    // translucent background to work.
    QVERIFY(toast->testAttribute(Qt::WA_TranslucentBackground));
    // CreateInstance and DestroyInstance are static and work on a shared instance, so it is
    // removed here and not left for later slots. The toast pointer must not be used after this
    // call.
    ToastMessage::DestroyInstance();
  }

  void activationCodeScreen() {
    ActCodeFrame frame;
    // "KEY" is filler text in the form, replaced only when a challenge brings a real value. The
    // info label is limited to a width of 700, so a long text has to wrap or be cut and can't
    // widen the screen.
    form::CheckForm(&frame, {
                                {"ActCodeFrame", Is<ActCodeFrame>("ActCodeFrame"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"fraVerKeyHolder", Is<QFrame>("QFrame")},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"lblVerKey", Is<QLabel>("QLabel"), {}, "Verification Key"},
                                {"lblVerificationKey", Is<QLabel>("QLabel"), {}, "KEY"},
                                {"leActCode", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblAttempts", Is<QLabel>("QLabel"), {}, ""},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"verticalLayout_4", Is<QVBoxLayout>("QVBoxLayout")},
                                {"lblInfo", Is<QLabel>("QLabel"), MaxWidth(700)},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"horizontalLayout_4", Is<QHBoxLayout>("QHBoxLayout")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"gridLayout_2", Is<QGridLayout>("QGridLayout")},
                                {"lblResendActCode", Is<QLabel>("QLabel")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    QCOMPARE(frame.size(), QSize(831, 643));
    auto* code = frame.findChild<QLineEdit*>("leActCode");
    // QLineEdit cuts longer input at this limit, pasted text included. A longer activation code
    // would therefore lose its end without a message, so the limit must follow the longest code in
    // use.
    QCOMPARE(code->maxLength(), 12);
    QCOMPARE(code->echoMode(), QLineEdit::Password);
    // The chain continues past the buttons to both links, so resending the code and switching the
    // user work from the keyboard. That requires both labels to accept Tab focus.
    form::CheckTabOrder(&frame, {"leActCode", "btnSubmit", "btnCancel", "lblResendActCode", "lblSwitchUser"});
  }

  void accessCodeScreen() {
    AccessCodeFrame frame;
    // The captions don't follow the object names: lblAccessCode reads "Verification Key", and the
    // "Access Code" caption belongs to lblAccessCodeValueDisplay. The value also has two widgets,
    // a label that starts blank and an input field whose names differ only in the prefix.
    form::CheckForm(&frame, {
                                {"AccessCodeFrame", Is<AccessCodeFrame>("AccessCodeFrame"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"frmCenter", Is<QFrame>("QFrame")},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"lblValidity", Is<QLabel>("QLabel"), {}, "Validity"},
                                {"leValidity", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblAccessCode", Is<QLabel>("QLabel"), {}, "Verification Key"},
                                {"lblAccessCodeKey", Is<QLabel>("QLabel"), {}, "KEY"},
                                {"lblAccessCodeValueDisplay", Is<QLabel>("QLabel"), {}, "Access Code"},
                                {"lblAccessCodeValue", Is<QLabel>("QLabel"), {}, ""},
                                {"leAccessCodeValue", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblAttempts", Is<QLabel>("QLabel"), {}, ""},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"verticalLayout_4", Is<QVBoxLayout>("QVBoxLayout")},
                                {"lblInfo", Is<QLabel>("QLabel"), MaxWidth(700)},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"horizontalLayout_3", Is<QHBoxLayout>("QHBoxLayout")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"gridLayout_2", Is<QGridLayout>("QGridLayout")},
                                {"lblResendActCode", Is<QLabel>("QLabel")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    QCOMPARE(frame.size(), QSize(706, 549));
    // This is the input field and not the label lblAccessCodeValue. It has the same limit and
    // hidden echo as the field on the activation code screen, so the two should be changed
    // together.
    auto* code = frame.findChild<QLineEdit*>("leAccessCodeValue");
    QCOMPARE(code->maxLength(), 12);
    QCOMPARE(code->echoMode(), QLineEdit::Password);
  }

  void secretQuestionScreen() {
    SecQnAFrame frame;
    // Prefixes mislead here: cbSecretQuestion is a line edit and lblQuestion a text edit. A lookup
    // such as findChild<QLabel*>("lblQuestion") would return null, so go by the classes in this
    // table.
    form::CheckForm(&frame, {
                                {"SecQnAFrame", Is<SecQnAFrame>("SecQnAFrame"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"innerSQAF", Is<QFrame>("QFrame")},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"cbQuestions", Is<QComboBox>("QComboBox")},
                                {"cbSecretQuestion", Is<CustomLineEdit>("CustomLineEdit")},
                                {"btnQuestionPolicy", Is<QPushButton>("QPushButton"), Fixed(15, 20)},
                                {"lblQuestion", Is<QTextEdit>("QTextEdit")},
                                {"leAnswer", Is<CustomLineEdit>("CustomLineEdit")},
                                {"btnAnswerPolicy", Is<QPushButton>("QPushButton"), Fixed(15, 20)},
                                {"leConfirmAnswer", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblAttempts", Is<QLabel>("QLabel")},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"lblInfo", Is<QLabel>("QLabel")},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    QCOMPARE(frame.size(), QSize(690, 495));
    // The answer and its confirmation need the same limit. If one allowed 30 characters and the
    // other 20, a 25-character answer would be cut in one field and the two would never match.
    for (const char* name : {"leAnswer", "leConfirmAnswer"}) {
      QCOMPARE(frame.findChild<QLineEdit*>(name)->maxLength(), 30);
      QCOMPARE(frame.findChild<QLineEdit*>(name)->echoMode(), QLineEdit::Password);
    }
    // An editable combo box accepts typed text as well as the listed entries, so code reading the
    // question can't assume that the text is one of the items. It also contains a line edit of its
    // own, which an unnamed findChild<QLineEdit*>() might return.
    QVERIFY(frame.findChild<QComboBox*>("cbQuestions")->isEditable());
  }

  void loginIdScreen() {
    LoginIDFrame frame;
    // This form has both a combo box and a text field, but the chain below starts at the text
    // field and doesn't name the combo box.
    form::CheckForm(&frame, {
                                {"LoginIDFrame", Is<LoginIDFrame>("LoginIDFrame"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"lblOptionHeading", Is<QLabel>("QLabel")},
                                {"innerLIDF", Is<QFrame>("QFrame")},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"cmbForgotUserId", Is<QComboBox>("QComboBox")},
                                {"leUserLoginId", Is<CustomLineEdit>("CustomLineEdit")},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"lblInfo", Is<QLabel>("QLabel")},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                            });
    QCOMPARE(frame.size(), QSize(607, 526));
    // Only the minimum is pinned: the field may shrink to 40 but normally takes the width its
    // layout gives it.
    QCOMPARE(frame.findChild<QLineEdit*>("leUserLoginId")->minimumWidth(), 40);
    // The link must not exist at all, not just be hidden: findChild searches the whole tree and
    // would also return a hidden label. Code shared between the screens therefore has to allow for
    // a null result here.
    QVERIFY(!frame.findChild<QLabel*>("lblSwitchUser"));
    form::CheckTabOrder(&frame, {"leUserLoginId", "btnSubmit", "btnCancel"});
  }

  void deviceNameAndBindingScreens() {
    DeviceAliasFrame alias;
    // The prompt is a text of the form itself, so it is there before any challenge arrives.
    form::CheckForm(&alias, {
                                {"DeviceAliasFrame", Is<DeviceAliasFrame>("DeviceAliasFrame"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"innerDAF", Is<QFrame>("QFrame")},
                                {"lblDeviceAlias", Is<QLabel>("QLabel"), {}, "Enter Alias name for this device"},
                                {"leDeviceAlias", Is<CustomLineEdit>("CustomLineEdit")},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"lblInfo", Is<QLabel>("QLabel")},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    QCOMPARE(alias.size(), QSize(618, 460));
    // Longer names are cut at 50 characters by the field itself, so no separate length check is
    // needed for typed input.
    QCOMPARE(alias.findChild<QLineEdit*>("leDeviceAlias")->maxLength(), 50);
    // The chain ends at the switch-user link, which must accept focus; the name field comes first
    // so that typing can begin at once.
    form::CheckTabOrder(&alias, {"leDeviceAlias", "btnSubmit", "btnCancel", "lblSwitchUser"});

    DeviceBindingFrame binding;
    // No Submit or Cancel row appears, because this screen answers its challenge by itself while
    // it is being filled. The switch that the frame also offers through toggleSwitch() is not
    // listed in the table.
    form::CheckForm(&binding, {
                                  {"DeviceBindingFrame", Is<DeviceBindingFrame>("DeviceBindingFrame"), {}, "Frame"},
                                  {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                  {"frmContainer", Is<QFrame>("QFrame")},
                                  {"horizontalLayout", Is<QHBoxLayout>("QHBoxLayout")},
                                  {"lblBinding", Is<QLabel>("QLabel")},
                              });
    QCOMPARE(binding.size(), QSize(335, 60));
    // Without a name the search covers push buttons at any depth, so adding one to this form fails
    // here even if the table isn't changed.
    QVERIFY(!binding.findChild<QPushButton*>());
  }

  void nationalIdScreen() {
    NationalId frame;
    // The attempts and info labels start blank. The attempts label gets its text only when a
    // challenge carries a count: 2 gives "Attempts Left : 2".
    form::CheckForm(&frame, {
                                {"NationalId", Is<NationalId>("NationalId"), {}, "Frame"},
                                {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                                {"innerNIDF", Is<QFrame>("QFrame")},
                                {"gridLayout_2", Is<QGridLayout>("QGridLayout")},
                                {"leNationalID", Is<CustomLineEdit>("CustomLineEdit")},
                                {"lblAttempts", Is<QLabel>("QLabel"), {}, ""},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"horizontalLayout_3", Is<QHBoxLayout>("QHBoxLayout")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"verticalLayout_4", Is<QVBoxLayout>("QVBoxLayout")},
                                {"lblInfo", Is<QLabel>("QLabel"), {}, ""},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"gridLayout_3", Is<QGridLayout>("QGridLayout")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    QCOMPARE(frame.size(), QSize(818, 588));
    // The limit counts the raw input, surrounding blanks included; they are trimmed only on
    // submit. A number of 49 characters with two leading blanks would thus lose its last
    // character.
    QCOMPARE(frame.findChild<QLineEdit*>("leNationalID")->maxLength(), 50);
    // The chain follows the screen from the field through both buttons to the link, and nothing
    // else in the table is named in it.
    form::CheckTabOrder(&frame, {"leNationalID", "btnSubmit", "btnCancel", "lblSwitchUser"});
  }

  void verifyAuthScreen() {
    VerifyAuthFrame frame;
    // Both panels are always part of the form; the challenge type decides which one is visible, 16
    // for frmAuto and 17 for frmManual. The texts of the two options are defaults that challenge
    // details such as NOTIFY_MSG can replace.
    form::CheckForm(&frame, {
                                {"VerifyAuthFrame", Is<VerifyAuthFrame>("VerifyAuthFrame"), {}, "Frame"},
                                {"frmCenterContainer", Is<QFrame>("QFrame")},
                                {"frmAuto", Is<QFrame>("QFrame")},
                                {"lbNotfVAMessage", Is<QLabel>("QLabel")},
                                {"lblActivateDeviceFallbackOpt", Is<QLabel>("QLabel")},
                                {"frmManual", Is<QFrame>("QFrame")},
                                {"lbOptMessage", Is<QLabel>("QLabel")},
                                {"lbMessage", Is<QLabel>("QLabel"), {}, "Select a verification method"},
                                {"qlLine", Is<QFrame>("QFrame")},
                                {"rbNotify", Is<QRadioButton>("QRadioButton"), {}, "Generate a ZAVRIDverify notification"},
                                {"rbFallback", Is<QRadioButton>("QRadioButton"), {},
                                 "Get activation code on your registered mobile number / email id"},
                                {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                                {"lblInfo", Is<QLabel>("QLabel")},
                                {"fraSubCan", Is<QFrame>("QFrame")},
                                {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                                {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                                {"fraLinks", Is<QFrame>("QFrame")},
                                {"lblSwitchUser", Is<QLabel>("QLabel")},
                            });
    // The two options are one exclusive group: Tab passes the group once, the arrows move in it.
    form::CheckTabOrder(&frame, {"lblActivateDeviceFallbackOpt", "rbNotify", "btnSubmit", "btnCancel", "lblSwitchUser"});
    // The Tab walk can't see the second option, so its place is read from the raw focus chain,
    // which also includes widgets that Tab skips.
    QWidget* options = frame.findChild<QWidget*>("rbNotify");
    // The second option must follow the first directly. A widget set between them would break up
    // the pair in the chain without the walk above naming it.
    QCOMPARE(options->nextInFocusChain()->objectName(), QString("rbFallback"));
  }

  void biometricScreen() {
    BiometricAuthenticationFrame frame;
    // The status label starts with the initializing text, so the screen reads correctly even
    // before a scanner has reported. A scanner that reports a name replaces it, for example with
    // "Scanner: Reader 1".
    form::CheckForm(&frame,
                    {
                        {"BiometricAuthenticationFrame",
                         Is<BiometricAuthenticationFrame>("BiometricAuthenticationFrame"), {}, "Frame"},
                        {"innerBAF", Is<QFrame>("QFrame")},
                        {"fraFingerHandling", Is<QFrame>("QFrame"), {320, -1, 320, -1}},
                        {"lblDeviceStatus", Is<QLabel>("QLabel"), FixedHeight(30),
                         "Device is initializing. Please wait..."},
                        {"btnRetry", Is<QPushButton>("QPushButton"), {}, "Retry"},
                        {"lblFingerImage", Is<QLabel>("QLabel"), Fixed(70, 70)},
                        {"lblAttempts", Is<QLabel>("QLabel"), FixedHeight(25)},
                        {"lblDeviceIcon", Is<QLabel>("QLabel")},
                        {"fraSubCan", Is<QFrame>("QFrame")},
                        {"btnSubmit", Is<QPushButton>("QPushButton"), FixedHeight(40), "Submit"},
                        {"btnCancel", Is<QPushButton>("QPushButton"), FixedHeight(40), "Cancel"},
                        {"fraAdditionalInfo", Is<QFrame>("QFrame")},
                        {"lblInfo", Is<QLabel>("QLabel")},
                        {"fraLinks", Is<QFrame>("QFrame")},
                        {"lblSwitchUser", Is<QLabel>("QLabel")},
                    });
    // Retry starts hidden because it makes sense only after a scanner has failed to load.
    // isHidden() is the right check on an unshown frame, where isVisible() would be false in any
    // case.
    QVERIFY(frame.findChild<QPushButton*>("btnRetry")->isHidden());
    // Retry is named first although it starts hidden, so its place is settled for the moment a
    // failed scanner brings it up. Submit is named too, even though filling in a challenge hides
    // it.
    form::CheckTabOrder(&frame, {"btnRetry", "btnSubmit", "btnCancel"});
  }

  void windowsLoginDialog() {
    IWADialog dialog;
    // The object called just "frame" has no prefix like the others, so a lookup by that name has
    // to be spelled exactly so. Both input fields are limited to a width of 250 within the 400
    // wide dialog.
    form::CheckForm(&dialog, {
                                 {"IWADialog", Is<IWADialog>("IWADialog"), {}, "Trevana"},
                                 {"lblIWARequest", Is<QLabel>("QLabel")},
                                 {"frame", Is<QFrame>("QFrame")},
                                 {"leUsername", Is<CustomLineEdit>("CustomLineEdit"), MaxWidth(250)},
                                 {"lePassword", Is<CustomLineEdit>("CustomLineEdit"), MaxWidth(250)},
                                 {"fraSubmitCancel", Is<QFrame>("QFrame")},
                                 {"btnSubmit", Is<QPushButton>("QPushButton"), {}, "Submit"},
                                 {"btnCancel", Is<QPushButton>("QPushButton"), {}, "Cancel"},
                             });
    QCOMPARE(dialog.size(), QSize(400, 192));
    // Only the password is hidden; the user name field is not checked for an echo mode here.
    QCOMPARE(dialog.findChild<QLineEdit*>("lePassword")->echoMode(), QLineEdit::Password);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // The user name comes before the password, so both can be typed in sequence and confirmed
    // without the mouse.
    form::CheckTabOrder(&dialog, {"leUsername", "lePassword", "btnSubmit", "btnCancel"});
    // Takes the dialog off the screen before the local object is destroyed at the end of the slot.
    dialog.hide();
  }
};

// Supplies main() and the application object, which must exist before a slot constructs its first
// widget. The .moc include below has to stay after the class, because it holds the meta-object
// code that makes the slots callable by name.
QTEST_MAIN(FormsConformanceTest)
#include "forms_conformance_test.moc"
