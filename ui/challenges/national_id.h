// The national-id screen of the gateway's custom challenge "NationalID": the typed number goes
// into the custom challenge's own JSON document, which is handed back whole.
#pragma once

#include "ui/challenges/challenge_frame.h"

#include <string>

namespace Ui {
class NationalId;
}

class NationalId : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit NationalId(QWidget* parent = nullptr);
  ~NationalId() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override;
  void EnableDisableLineEdit(bool enable) override;
  void manageLinkVisibility();

  // The document with "response" of the first "chlng_resp" element set to the number (a first
  // element that is no object becomes one holding only "response"); every other member
  // unchanged. A missing or non-array "chlng_resp" becomes an empty array, and an empty array
  // stays empty: the number has no place in such a document.
  static std::string AnswerDocument(const std::string& challengeJson, const QString& number);

 public slots:
 public:
  // Connected by name once, through the base class's slot.
  void on_btnSubmit_clicked() override;
 public slots:

 private:
  Q_DISABLE_COPY(NationalId)

  Ui::NationalId* ui;
};
