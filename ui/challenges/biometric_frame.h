// The fingerprint screen: shows the scanner's state and the attempts left, asks a scanner
// component to capture the user's fingerprint and answers with the scanner's device id and the
// captured template as JSON. This build has no scanner component: the screen waits in its
// initialising state until the user cancels or switches the user.
#pragma once

#include "ui/challenges/challenge_frame.h"

#include <QJsonObject>

namespace Ui {
class BiometricAuthenticationFrame;
}

class BiometricAuthenticationFrame : public ChallengeFrame {
  Q_OBJECT

 public:
  explicit BiometricAuthenticationFrame(QWidget* parent = nullptr);
  ~BiometricAuthenticationFrame() override;

  void UpdateChallengeFrame() override;
  void ClearChallengeFrame() override {}
  void EnableDisableLineEdit(bool) override {}
  void manageLinkVisibility();

 signals:
  void RequestProgressFrame();
  void RequestProgressFrameHide();
  void SetUserBiometricsForAuthenticationAsync(QString aUserId, QString nBioModality, int attempts);
  void InitScanner();

 public slots:
  void BiometricDeviceDetails(QString qszDevName, QString qszDevId);
  void BiometricTemplate(QString qszTemplate);
  void CaptureCompleteMsg(int nRetCode, QString qszErrorString);
  void on_btnSubmit_clicked() override;

 private:
  Q_DISABLE_COPY(BiometricAuthenticationFrame)

  Ui::BiometricAuthenticationFrame* ui;
  QJsonObject mAnswer;
};
