// A LoginWindow through the window's real screens: the SDK controller's challenges reach the
// window as in the program (the driver only keeps a copy of each record to know what is asked),
// and each answer is typed into the hosted screen's fields and sent with its Submit button, as a
// user does. Every screen it answers is saved as a picture in the test's screenshot folder.
#pragma once

#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/window_grab.h"
#include "tests/ui/support/layout_check.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/chlng_handler_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <functional>

class ScreenWindow : public QObject, public LoginWindow {
 public:
  // controller() names the SDK controller of the moment (a new one follows a session expiry).
  ScreenWindow(AppWidget* window, std::function<QoraController*()> controller, QString shotDir)
      : window_(window), controller_(std::move(controller)), shotDir_(std::move(shotDir)) {}

  // Keeps a copy of each record the current SDK controller hands to the window, then lets the
  // window take it.
  void attach() {
    QoraController* c = controller_();
    if (!c || c == attached_) return;
    QObject::disconnect(c, &QoraController::handleChallenge, window_, &AppWidget::handleChallenge);
    QObject::connect(c, &QoraController::handleChallenge, this, [this](QORAAuthResponse* r) {
      // A refused dashboard update that comes back after its session ended is only reported (a
      // box); the screen on show stays the one to answer.
      if (r->opMode != AppTypes::OP_MODE_UPDATE || AppStateMgr::GetAppState() == APP_STATE_DASHBOARD) {
        shown_ = *r;
        fresh_ = true;
        ++challenges_;
      }
      window_->handleChallenge(r);
    });
    attached_ = c;
  }

  // Waits until a new challenge is on the screen (the busy overlay gone).
  const QORAAuthResponse_s* waitForChallenge(int timeoutMs) override {
    attach();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
      if (fresh_ && !window_->busyOverlay()) {
        QTest::qWait(100);  // let the screen settle and paint
        if (fresh_ && !window_->busyOverlay()) return &shown_;
      }
      QTest::qWait(10);
    }
    return nullptr;
  }

  // The next waitForChallenge waits for a challenge that comes after this call: for a screen left
  // by a click (a link, a resend) rather than by an answer, whose challenge is still the last one.
  void awaitNext() { fresh_ = false; }

  // The screen hosted now (null: none).
  QWidget* screen() const {
    auto* host = window_->findChild<ChlngHandlerFrame*>();
    return host && window_->currentContentWidget() == host ? host->currentChallengeFrame() : nullptr;
  }

  template <class T>
  T* field(const char* name) const {
    QWidget* s = screen();
    return s ? s->findChild<T*>(QLatin1String(name)) : nullptr;
  }

  void answer(const UserAnswer& a) override {
    fresh_ = false;
    QWidget* s = screen();
    if (!s) return;  // answered by the window itself
    switch (shown_.challengeType) {
      case AppTypes::CHLNG_CHECK_USER: {
        auto* group = field<QComboBox>("cmbGroup");
        if (group && group->isVisible() && !a.groupLabel.isEmpty()) group->setCurrentIndex(group->findText(a.groupLabel));
        type(field<QLineEdit>("leUsername"), a.text);
        auto* remember = field<QCheckBox>("cbRememberUsername");
        if (remember && remember->isVisible() && remember->isChecked() != a.rememberMe) QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(8, remember->height() / 2));
        break;
      }
      case AppTypes::CHLNG_PASSWORD:
        type(field<QLineEdit>("lePassword"), a.text);
        typeIfShown(field<QLineEdit>("leConfirmNewPassword"), a.text);  // a new password
        break;
      case AppTypes::CHLNG_SEC_QA: {
        // Setting a question: the one named, else the first offered.
        auto* questions = field<QComboBox>("cbQuestions");
        if (questions && questions->isVisible()) {
          const int named = a.text.isEmpty() ? -1 : questions->findText(a.text);
          if (named >= 0) {
            questions->setCurrentIndex(named);
          } else if (questions->count() > 0) {
            questions->setCurrentIndex(questions->count() > 1 ? 1 : 0);
          }
        }
        type(field<QLineEdit>("leAnswer"), a.secretAnswer);
        typeIfShown(field<QLineEdit>("leConfirmAnswer"), a.secretAnswer);
        break;
      }
      case AppTypes::CHLNG_CUSTOM:
        type(firstField(s), a.custom);
        break;
      default:
        type(firstField(s), a.text);
        break;
    }
    submit();
  }

  // Types into a field as the user does (what was there is removed first).
  void type(QLineEdit* edit, const QString& text) {
    if (!edit) return;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }

  void typeIfShown(QLineEdit* edit, const QString& text) {
    if (edit && edit->isVisible()) type(edit, text);
  }

  // Saves the picture of the window and checks what a person would see on it: nothing cut off
  // or lying on another, the window within the screen (and the same of the boxes seen since).
  void shot(const QString& name) {
    QTest::qWait(150);
    const QImage image = GrabWindowImage(window_);
    QVERIFY(image.save(shotDir_ + "/" + name + ".png"));
    const QStringList problems = layoutcheck::TakeReported() + layoutcheck::Problems(window_);
    QVERIFY2(problems.isEmpty(), qPrintable(name + ": " + problems.join("\n")));
  }

  // Shows the hosted screen's Submit as clicked.
  void submit() { click(field<QPushButton>("btnSubmit")); }
  void cancel() { click(field<QPushButton>("btnCancel")); }
  static void click(QWidget* w) {
    if (w) QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  }

  int challenges() const { return challenges_; }
  const QORAAuthResponse_s& last() const { return shown_; }
  bool fresh() const { return fresh_; }

 private:
  static QLineEdit* firstField(QWidget* s) {
    for (QLineEdit* edit : s->findChildren<QLineEdit*>()) {
      if (edit->isVisible() && edit->isEnabled() && !edit->isReadOnly()) return edit;
    }
    return nullptr;
  }

  AppWidget* window_;
  std::function<QoraController*()> controller_;
  QString shotDir_;
  QPointer<QoraController> attached_;
  QORAAuthResponse_s shown_;
  bool fresh_ = false;
  int challenges_ = 0;
};
