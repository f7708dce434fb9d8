// One record per status the core reports to the application. Every record starts with the
// same three fields (runtimeCtx, appContext, errorCode); methodID is the status type. The
// records of status types 1, 3, 6 and 9 carry the session summary right after methodID.
#pragma once

#include "sdk/qora_records.h"

#include <cstdint>
#include <string>
#include <vector>

// The fields shared by every status record, in their order.
#define QORA_STATUS_COMMON_FIELDS                                                         \
  void* runtimeCtx = nullptr; /* the interface object; empty in terminate and pause */ \
  void* appContext = nullptr; /* the application context given to initialize */        \
  int errorCode = 0;          /* the status's error; a payload parser's result replaces it */

// The session summary, copied from the core's status payload.
#define QORA_STATUS_SESSION_SUMMARY                                                        \
  bool proxyEnabled = false;       /* the session's local reverse-access proxy listens */ \
  bool proxyLocalhostOnly = false; /* that listener accepts local connections only */    \
  bool sessionFlag = false;        /* bit 2 of the payload's flags */                    \
  int reservedValue = 0;           /* always 0 */                                        \
  uint16_t proxyPort = 0;          /* the listener's port */                             \
  bool numberCFlag = false;        /* the payload's number C test */

struct QORAStatusInit_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 1;
  QORA_STATUS_SESSION_SUMMARY
  std::vector<QORAService_s> services;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusTerminate_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 2;
};

struct QORAStatusResume_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 3;
  QORA_STATUS_SESSION_SUMMARY
  QORAResponseStatus_s status;
  std::vector<QORAService_s> services;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusPause_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 4;
};

struct QORAStatusGetConfig_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 5;
  std::string config;  // the configuration JSON as the core gave it
};

struct QORAStatusCheckChallengesResponse_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 6;
  QORA_STATUS_SESSION_SUMMARY
  bool isADUser = false;
  QORAResponseStatus_s status;
  std::vector<QORAService_s> services;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusUpdateChallenges_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 7;
  QORAResponseStatus_s status;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusGetAllChallenges_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 8;
  QORAResponseStatus_s status;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusLogOff_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 9;
  QORA_STATUS_SESSION_SUMMARY
  QORAResponseStatus_s status;
  std::vector<QORAService_s> services;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusGetPostLoginChallenges_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 11;
  QORAResponseStatus_s status;
  std::vector<QORAChallenge_s> challenges;
};

struct QORAStatusGetRegisteredDeviceDetails_s {
  QORA_STATUS_COMMON_FIELDS
  std::string devMgmtCoolingPeriodEndTs;
  int methodID = 12;
  std::vector<QORADeviceDetails> devices;
  QORAResponseStatus_s status;
};

struct QORAStatusUpdateDeviceDetails_s {
  QORA_STATUS_COMMON_FIELDS
  int methodID = 13;
  QORAResponseStatus_s status;
};

// methodID 14, or 18 for the extended request (status type 22).
struct QORAStatusGetNotifications_s {
  QORA_STATUS_COMMON_FIELDS
  int total = 0;
  int start = 0;
  int count = 0;
  int methodID = 14;
  QORAResponseStatus_s status;
  std::vector<QORANotification> notifications;
};

struct QORAStatusUpdateNotification {
  QORA_STATUS_COMMON_FIELDS
  std::string notification_uuid;  // from the core's JSON answer
  int methodID = 15;
  QORAResponseStatus_s status;    // the core's code, not mapped
};

struct QORAStatusGetNotificationHistory_s {
  QORA_STATUS_COMMON_FIELDS
  int total_count = 0;
  int methodID = 16;
  QORAResponseStatus_s status;
  std::vector<QORANotificationHistory> history;
};

#undef QORA_STATUS_COMMON_FIELDS
#undef QORA_STATUS_SESSION_SUMMARY
