// The records that carry an SDK result from the SDK controller to the application controller
// and the screens. They travel as pointers in queued signals: the producer allocates and fills
// one, the receiving handler owns it and releases it with everything it holds
// (ReleaseCallBackStatus, ReleaseNotfDetails). Copies are member-wise (owned pointers are shared,
// so release only one copy).
#pragma once

#include "appcore/app_types.h"
#include "sdk/qora_records.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// One pending challenge with the user's answer.
struct QORAAuthResponse_s {
  int attemptsLeft = -1;
  AppTypes::Challenge challengeType = AppTypes::CHLNG_NONE;
  std::string userText;
  std::string verificationKey;
  std::string deviceName;
  std::string challengeText;  // custom-challenge JSON; the current password of a password update
  int opMode = 0;             // QORAChallengeOpMode
  std::vector<std::string> options;
  // Secret questions set so far, when the gateway asks for several ({question, answer} each);
  // the last one travels in secretQuestion and secretAnswer.
  std::vector<QORAChlngResp_s> challengePairs;
  QORAChallengeResponse_s challengeResponse;
  QORAError_s error;
  QString userId;
  QString answer;
  std::vector<std::vector<std::string>> questions;
  int questionCount = 1;  // how many secret questions are to be set
  std::string secretQuestion;
  std::string secretAnswer;

  QORAAuthResponse_s() = default;
  QORAAuthResponse_s(const QORAAuthResponse_s&) = default;
  QORAAuthResponse_s& operator=(const QORAAuthResponse_s&) = default;
  // Whoever releases the record, what the user typed goes with it overwritten: a screen that is
  // cancelled may still hold the answers set so far.
  ~QORAAuthResponse_s();
};
typedef QORAAuthResponse_s QORAAuthResponse;

// One SDK status result (termination, log-off, configuration, device details).
struct QoraCallBackStatus_s {
  void* context = nullptr;
  int errorCode = 0;
  QString message;
  QORAResponseStatus_s* responseStatus = nullptr;  // owned
  void* reserved = nullptr;
  bool flag = true;
  std::vector<QORAService_s>* services = nullptr;      // owned
  std::vector<QORAChallenge_s>* challenges = nullptr;  // owned
  std::string* configText = nullptr;                   // owned
  std::vector<QORADeviceDetails>* devices = nullptr;   // owned
  uintptr_t spare = 0;
  QString text;  // the end of the device-management cooling period
};
typedef QoraCallBackStatus_s QoraStatus;

// The result of a notification call.
struct QoraNotfDetails_s {
  void* context = nullptr;
  int errorCode = 0;
  QORAResponseStatus_s* responseStatus = nullptr;  // owned
  int total = 0;
  int count = 0;
  QString text;  // the answered notification, in the update result
  std::vector<QORANotificationHistory>* history = nullptr;  // owned
  std::vector<QORANotification>* notifications = nullptr;   // owned
};
typedef QoraNotfDetails_s QoraNotfDetails;

// Deletes what the record owns, then the record; null does nothing.
void ReleaseCallBackStatus(QoraCallBackStatus_s* status);
void ReleaseNotfDetails(QoraNotfDetails_s* details);
