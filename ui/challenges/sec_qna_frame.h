// The secret question screen in three modes: verify (answer the stored question), set (pick an
// offered question, or type one's own where the gateway allows it, and give the answer twice)
// and update (the same as set, from the dashboard). The question and answer policies the
// gateway sends are checked here and shown on two information buttons.
#pragma once

#include "appcore/app_types.h"
#include "ui/challenges/challenge_frame.h"

#include <QString>
#include <QStringList>

#include <vector>

class CustomLineEdit;

namespace Ui {
class SecQnAFrame;
}

class SecQnAFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit SecQnAFrame(QWidget* parent = nullptr);
  ~SecQnAFrame() override;

  void updateFrame(AppTypes::OperatingMode mode);
  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void EnableDisableLineEdit(bool enable) override;
  // Hidden in update mode (the user is logged in), offered otherwise.
  void manageLinkVisibility();

 public slots:
  void QuestionEdited(QString editedQuestionText);
  void ResetCursor();
 public:
  // Connected by name once, through the base class's slot.
  void on_btnSubmit_clicked() override;
 public slots:

 private:
  Q_DISABLE_COPY(SecQnAFrame)

  // The older path carries its information in the challenge, the current one in the record.
  const std::vector<QORAChallengeInfo_s>& infoList() const;
  int operationMode() const;
  void showPolicy(QPushButton* button, const QString& policy, bool answerPolicy);
  // The attempts line doubles as "Question N of M" while several questions are set: a count
  // of progress, not a warning, so it is drawn in the normal text colour then.
  void showAttemptsAsProgress(bool progress);
  void failSubmit(const QString& message, bool aboutQuestion);
  // True for a question the user has already set in this challenge (several to set).
  bool alreadyChosen(const QString& question) const;
  // The question box as wide as its hint needs beside its keyboard icon and arrow.
  void fitQuestionBoxToHint();
  // A set or update fill: a refusal of the questions this screen handed on offers them again,
  // step by step; any other fill starts blank.
  void noteRefusal();
  // The question of this step again after a refusal: picked from the list, or typed again
  // where own questions are allowed. False when there is none to offer.
  bool offerRefusedQuestion(bool customAllowed);

  Ui::SecQnAFrame* ui;
  CustomLineEdit* mpQuestionEdit;
  int mnSetQnAMode = 0;
  QString mqszAnswerPolicy;
  QString mqszQuestionPolicy;
  bool mbAddQuestionKbdAction = true;
  bool mbNoQuestions = false;  // a set or update fill without any question batch
  // The questions of the last answer handed on in set or update mode, in order, and those a
  // refusal brought back to be offered again (never the answers: those are typed anew).
  QStringList mlstSentQuestions;
  QStringList mlstRefusedQuestions;
};
