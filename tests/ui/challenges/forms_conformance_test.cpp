// The challenge screens' and shared dialogs' forms against the tables of their screens: object
// names, classes, size limits, texts and the tab chains walked with Tab.
#include "form_conformance.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/password_frame.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/toast_message.h"
#include "ui_test_support.h"

#include <QCheckBox>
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

class FormsConformanceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    AppStateMgr::SetAutoInit(false);
  }

  void challengeHost() {
    ChlngHandlerFrame host;
    form::CheckForm(&host, {
                               {"ChlngHandlerFrame", Is<ChlngHandlerFrame>("ChlngHandlerFrame"), {}, "Frame"},
                               {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                               {"lblHeader", Is<QLabel>("QLabel"), {}, ""},
                               {"fraChlng", Is<QFrame>("QFrame")},
                               {"verticalLayout_3", Is<QVBoxLayout>("QVBoxLayout")},
                           });
    QCOMPARE(host.size(), QSize(388, 369));
    QCOMPARE(host.findChild<QFrame*>("fraChlng")->focusPolicy(), Qt::NoFocus);
  }

  void passwordScreen() {
    PasswordFrame frame;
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
    for (const char* name : {"lePassword", "leCurrentPassword", "leConfirmNewPassword"}) {
      auto* field = frame.findChild<QLineEdit*>(name);
      QCOMPARE(field->maxLength(), 30);
      QCOMPARE(field->echoMode(), QLineEdit::Password);
    }
    form::CheckTabOrder(&frame, {"leCurrentPassword", "lePassword", "lblForgotPswd", "leConfirmNewPassword",
                                 "btnSubmit", "btnCancel"});
  }

  void busyOverlayAndStartScreen() {
    ProgressFrame overlay;
    form::CheckForm(&overlay, {
                                  {"ProgressFrame", Is<ProgressFrame>("ProgressFrame"), {}, "Frame"},
                                  {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                  {"lblProgrssGif", Is<QLabel>("QLabel"), {}, ""},
                              });
    QCOMPARE(overlay.size(), QSize(400, 300));

    LoginFrame start;
    form::CheckForm(&start, {
                                {"LoginFrame", Is<LoginFrame>("LoginFrame"), {}, "Frame"},
                                {"gridLayout", Is<QGridLayout>("QGridLayout")},
                                {"BtnLogin", Is<QPushButton>("QPushButton"), Fixed(350, 106), ""},
                            });
  }

  void messageBox() {
    MBox box;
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
    QCOMPARE(box.windowModality(), Qt::ApplicationModal);
    QVERIFY(!(box.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(box.findChild<QCheckBox*>("cbRememberUserChoice")->isHidden());
  }

  void toast() {
    QWidget window;
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    form::CheckForm(toast, {
                               {"ToastMessage", Is<ToastMessage>("ToastMessage"), Limits({350, 50}, {350, 54})},
                               {"fraToastMessageContent", Is<QFrame>("QFrame")},
                               {"lblIcon", Is<QLabel>("QLabel"), Fixed(32, 32), ""},
                               {"fraMessageContent", Is<QFrame>("QFrame")},
                               {"lblAlertHeader", Is<QLabel>("QLabel"), {}, ""},
                               {"lblAlertMessage", Is<QLabel>("QLabel"), {}, ""},
                           });
    QVERIFY(toast->isWindow());
    QVERIFY(toast->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(toast->testAttribute(Qt::WA_TranslucentBackground));
    ToastMessage::DestroyInstance();
  }

  void windowsLoginDialog() {
    IWADialog dialog;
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
    QCOMPARE(dialog.findChild<QLineEdit*>("lePassword")->echoMode(), QLineEdit::Password);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    form::CheckTabOrder(&dialog, {"leUsername", "lePassword", "btnSubmit", "btnCancel"});
    dialog.hide();
  }
};

QTEST_MAIN(FormsConformanceTest)
#include "forms_conformance_test.moc"
