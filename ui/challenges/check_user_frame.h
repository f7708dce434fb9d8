// The check-user screen: the first input screen of a login. It asks for the user id and, when
// the gateway configures user groups, for the group the id belongs to, composes the id the
// gateway expects (user id alone, or user id, separator and group) and hands it on. For the
// time-based-code user choice it asks the main window for that user's codes instead.
#pragma once

#include "appcore/app_types.h"
#include "ui/challenges/challenge_frame.h"

#include <QList>
#include <QString>
#include <QStringList>

class QCompleter;
class QStringListModel;

namespace Ui {
class CheckUserFrame;
}

// One group of a listed (non-editable) group configuration.
struct UserGroup_s {
  QString grpName;         // the group as sent
  QString grpLabel;        // the text shown in the list
  int submissionType = 1;  // 0 FQDN (separator and group appended), 1 RELATIVE
  int displayType = 1;
};

class CheckUserFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit CheckUserFrame(QWidget* parent = nullptr);
  ~CheckUserFrame() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void EnableDisableLineEdit(bool enable) override;

  void SetupUserIdCompleter(QStringList list);
  void SetupUserGroupCompleter(QStringList list);
  // Pre-fill by the main window; the field is editable only when the state store allows it.
  void SetUserID(QString user);
  // The pre-fill with an id the user asked to be remembered: the box shows that choice again.
  void SetRememberedUserID(QString user);
  void HandleForgotUsername();

  // What the update step read (for the window and tests).
  const QList<UserGroup_s>& userGroups() const { return mlstUserGroups; }
  bool groupEditable() const { return mbGroupEditable; }
  QString separator() const { return mqszSeparator; }
  QString emptyGroupMessage() const { return mqszEmptyGroupMsg; }
  int submissionType() const { return mnSubmissionType; }
  int displayType() const { return mnDisplayType; }
  QCompleter* userIdCompleter() const { return mpUserIdCompleter; }
  QCompleter* groupCompleter() const { return mpGroupCompleter; }

 signals:
  void RequestProgressFrame();
  void ShowForgotLoginIdframe(int nOperationMode);
  void ForgotPasswsordByUserID(QString qszUser);
  void GetTotpForUsers(QString qszUser);

 public slots:
 public:
  // Connected by name once, through the base class's slot.
  void on_btnSubmit_clicked() override;
 public slots:
  void HideUserNameCompleter();

 private slots:
  void on_leUsername_textChanged(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Q_DISABLE_COPY(CheckUserFrame)

  void readGroupConfiguration(const QString& json, QStringList& labels);

  Ui::CheckUserFrame* ui;
  QCompleter* mpUserIdCompleter = nullptr;
  QStringListModel* mpUserIdModel = nullptr;
  QStringListModel* mpGroupModel = nullptr;
  QList<UserGroup_s> mlstUserGroups;
  QString mqszSeparator;
  // Before any group configuration the id is sent and shown as typed (the group details' default).
  int mnSubmissionType = 1;
  int mnDisplayType = 1;
  bool mbGroupEditable = false;
  QString mqszGroupInputLabel;
  bool mbGroupKeyboardPending = true;
  QCompleter* mpGroupCompleter = nullptr;
  QString mqszEmptyGroupMsg;
};
