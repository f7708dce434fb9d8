// What the activation-code and access-code screens share: one hidden code field shown and sent
// in the gateway's letter cases, the switch-user and resend links, locking while the code (or
// the request to send it again) is on its way, and the refused empty code.
#pragma once

#include "ui/challenges/challenge_frame.h"

class CustomLineEdit;

class CodeChallengeFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit CodeChallengeFrame(QWidget* parent = nullptr);
  ~CodeChallengeFrame() override;

  void EnableDisableLineEdit(bool enable) override;

 signals:
  void resendActCodeLinkClicked(QString qszChlngType);

 protected:
  struct CodeWidgets {
    CustomLineEdit* code = nullptr;
    QLabel* switchUser = nullptr;
    QLabel* resend = nullptr;
  };
  // The family's widgets, the code field's look and hint, and both links.
  void setCodeWidgets(const FamilyWidgets& family, const CodeWidgets& code, const QString& hint);
  // Both links hidden and disabled, then shown as offered (the resend link only when the
  // dispatch allowed it), with their captions.
  void showLinks(bool offered, const QString& resendCaption);
  // The trimmed code in the response letter case handed on; an empty one refused with the
  // message and the field cleared for another try.
  void submitCode(const QString& emptyMessage);
  // The verification key with its caption, for the user to match with the one of the message:
  // shown only when asked for and there is a key, else the caption would stand over nothing.
  static void showKeyLine(QLabel* caption, QLabel* key, bool wanted);

 private:
  Q_DISABLE_COPY(CodeChallengeFrame)

  CodeWidgets mCode;
};
