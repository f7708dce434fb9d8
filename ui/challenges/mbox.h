// The application's modal message box: a kind (icon and buttons), a message, and an error code
// line for a non-zero code; it answers whether the user chose OK or "Yes". Every call builds a
// fresh box under the parent set by SetParentWidget, runs it modally and destroys it.
//
// The static entry points go through the message-box seam (appcore/ui_seams.h): the widget
// presenter (challenge_dialogs.h) comes back to RunBox, a test's fake answers instead.
// ShowMessage and ShowMessageWithUserPreference hold the permit `sem` while their box is open;
// on the GUI thread they only try it.
//
// There is never more than one box on the screen. A result handled inside a box's modal loop
// that asks for a message does not open a second box over it: the same message is dropped, another
// waits and is shown when the open box closes, and a question waits there for its answer.
//
// Keys and the close button as for every application dialog (application_dialog.h): the close
// button answers "No" and unticks the remember-choice checkbox.
#pragma once

#include "appcore/app_types.h"
#include "ui/challenges/application_dialog.h"

#include <QString>

namespace Ui {
class MBox;
}

class MBox : public ApplicationDialog {
  Q_OBJECT

 public:
  // The widget becomes the parent of every later box (a deleted parent leaves boxes without one).
  static void SetParentWidget(QWidget* parent);
  static QWidget* ParentWidget();

  static bool ShowMessage(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode);
  // The same box without the permit (the main window's own close question).
  static bool ShowMessageEx(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode);
  // A question (kind 4) may carry the remember-choice checkbox; bOutCBCheckState receives
  // whether it was ticked when the box closed.
  static bool ShowMessageWithUserPreference(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode,
                                            bool bShowCheckBox, QString qszCheckBoxDisplayText,
                                            bool& bOutCBCheckState);

  // What the widget presenter runs: one box, built, shown modally and destroyed, on the GUI
  // thread only (elsewhere it logs and answers false). takePermit: try the permit first.
  static bool RunBox(AppTypes::MBIcon aIcon, const QString& qszStatusMsg, int nStatusCode, bool takePermit,
                     bool bShowCheckBox, const QString& qszCheckBoxDisplayText, bool& bOutCBCheckState);
  // Whether a box of RunBox is on the screen now.
  static bool IsBoxOpen();
  // Forgets the messages that wait for the box on the screen (the session they spoke of ended).
  static void DiscardWaiting();

  explicit MBox(QWidget* parent = nullptr);
  ~MBox() override;

  // Fills the box for one message without running it (the first steps of ShowMessageBox); a
  // test shows the box and drives it with keys, then reads answer().
  void Prepare(AppTypes::MBIcon aIcon, const QString& qszStatusMsg, int nStatusCode, bool bShowCheckBox,
               const QString& qszCheckBoxDisplayText);
  bool answer() const { return mbAnswer; }
  bool rememberChoice() const { return mbRememberChoice; }

 protected:
  void submitByKey() override;
  void cancelByKey() override;
  void closeByButton() override;

 private slots:
  void on_btnSubmit_clicked();
  void on_btnCancel_clicked();
  bool ShowMessageBox(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode, bool bShowCheckBox,
                      QString qszCheckBoxDisplayText, bool& bOutCBCheckState);
  void ToggleCancelButtonState(int bState);
  void OpenLink(const QString& link);

 private:
  Q_DISABLE_COPY(MBox)

  Ui::MBox* ui;
  bool mbAnswer = false;
  bool mbRememberChoice = false;
};
