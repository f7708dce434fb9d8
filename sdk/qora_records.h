// Value records the SDK exchanges with the application: results, challenges, services,
// connection settings, HTTP requests and responses, devices and notifications. Texts are owned
// strings (absent = empty), lists are owned vectors; no record owns a raw pointer except where a
// field says so. Every record is default-constructible, copyable and movable.
#pragma once

#include "sdk/qora_enums.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// ---- results ----------------------------------------------------------------------------------

// The result of every interface operation and the error argument of callbacks.
struct QORAError_s {
  QORAErrorID errorCode = QORA_ERR_NONE;  // short identifier; 0 is success
  int longErrorCode = 0;                  // the code before mapping (an identifier or a packed core error)
  std::string errorString = "Success";    // message of errorCode
};

// Outcome of a server request, given to result callbacks.
struct QORARequestStatus_s {
  int statusCode = 100;  // the core's status code, unchanged; 100 is success
  std::string statusMessage = "Success";
};

// The server status inside the status records (fields in this order on purpose).
struct QORAResponseStatus_s {
  std::string statusMessage;
  int statusCode = 0;  // the core's code mapped to 0..47 (see the status bridge)
};

// ---- challenges -------------------------------------------------------------------------------

struct QORAChallengeInfo_s {
  std::string key;
  std::string value;
};

struct QORAChlngResp_s {
  std::string challenge;
  std::string response;
};

// One sub-challenge of a "chlng" batch.
struct QORAChallenge_s {
  bool chlng_response_validation = false;
  int chlng_idx = 0;
  int attempts_left = 0;
  std::string chlng_name;
  std::vector<std::string> chlng_prompt;
  std::vector<std::string> challenge_response_policy;
  std::vector<QORAChallengeInfo_s> chlng_info;
  std::string challenge;
  std::string response;
  int chlng_type = 4;
  int respIndex = 0;
  QORAChallengeOpMode opMode = 0;
};

// The challenge context handed to every challenge callback.
struct QORAChallengeResponse_s {
  QORARequestStatus_s status;
  std::vector<QORAChallengeInfo_s> challengeInfo;
  int sessionType = 2;  // 0 application session, 1 user session, 2 neither
  std::string sessionID;
  int responseValue = 0;      // the user session's local proxy port, 0 without one
  bool responseFlagA = true;  // that proxy accepts local connections only
  bool responseFlagB = true;
  bool isADUser = false;      // the user is a directory user
  std::string responseTextA;
  std::string responseTextB;
  std::string responseTextC;
  std::string workflowName;
  std::vector<std::string> loginIDs;
  std::string primaryUserID;
  std::string primaryGroupName;
  std::vector<std::string> secondaryGroupNames;
};

// ---- services ---------------------------------------------------------------------------------

struct QORAService_s {
  std::string serviceName;
  std::string targetHost;
  uint16_t targetPort = 0;
  bool accessStarted = false;  // bit 0 of the core record's flags
  bool localOnly = false;      // bit 1
  bool autoStart = false;      // bit 2
  int portType = 0;            // 0, 1, or 2 for a service reached through gateway HTTP connections
  uint16_t localPort = 0;      // local listening port while access runs
};

// ---- connection settings ----------------------------------------------------------------------

struct QORAProxySettings_s {
  std::string proxyHost;
  uint16_t proxyPort = 0;
  std::string proxyUsername;
  std::string proxyPassword;
  std::vector<std::string> exceptionList;  // hosts that bypass the proxy
};

// Client-certificate settings; the record does not own its texts (initialize copies them).
struct QORASSLCerts_s {
  const std::string* clientCertificate = nullptr;
  const std::string* clientCertificatePassword = nullptr;
  int sslEnabled = 0;
};

// Integrated-Windows-authentication credentials.
struct QORAIWACreds_s {
  std::string userName;
  std::string password;
  int iwaStatus = 0;  // the core's status of this answer: 0 given, 2 pending, other refused
};

// ---- HTTP through the gateway -----------------------------------------------------------------

// Owned by the caller and kept alive until its response callback has run.
struct QORAHTTPRequest_s {
  QORAHttpMethods method = QORA_HTTP_POST;
  std::string url;
  std::map<std::string, std::string> headers;  // sent in key order
  std::string body;
};

// Lives only while the result callback runs.
struct QORAHTTPResponse_s {
  std::string httpVersion = "1.1";
  int statusCode = 0;
  std::string statusMessage;
  std::map<std::string, std::string> headers;  // a repeated name keeps its last value
  const unsigned char* body = nullptr;         // the core's bytes, valid during the callback only
  int bodyLength = 0;
};

struct QORAHttpStatus_s {
  int errorCode = 0;  // the core's packed error word, 0 on success
  int requestID = 0;
  QORAHTTPRequest_s* request = nullptr;
  QORAHTTPResponse_s* response = nullptr;
  void* appContext = nullptr;
};

// ---- devices ----------------------------------------------------------------------------------

struct QORADeviceDetails {
  int bindType = 0;  // 0 permanent, 1 temporary
  int status = 0;    // 1 active, 2 update, 3 delete, 4 inactive, 5 blocked, 6 suspended
  std::string devName;
  std::string lastAccessedTs;
  std::string createdTs;
  std::string devUUID;
  std::string appUuid;
  bool currentDevice = false;

  QORADeviceDetails() = default;
  QORADeviceDetails(int bindType_, int status_, std::string devName_, std::string lastAccessedTs_,
                    std::string createdTs_, std::string devUUID_, std::string appUuid_, bool currentDevice_)
      : bindType(bindType_),
        status(status_),
        devName(std::move(devName_)),
        lastAccessedTs(std::move(lastAccessedTs_)),
        createdTs(std::move(createdTs_)),
        devUUID(std::move(devUUID_)),
        appUuid(std::move(appUuid_)),
        currentDevice(currentDevice_) {}
};

// ---- notifications ----------------------------------------------------------------------------

struct QORANotificationAction {
  std::string label;
  std::string action;
  int authlevel = 0;
};

struct QORANotificationBody {
  std::string lng;
  std::string subject;
  std::string message;
  std::vector<QORANotificationAction> labels;
};

struct QORANotification {
  std::string notification_uuid;
  std::string extraText;  // no parser fills it
  std::string expiry_timestamp;
  std::string enterprise_id;
  int bodyCount = 0;
  std::string ds_required;
  std::vector<QORANotificationBody> bodies;
  std::vector<QORANotificationAction> actions;
};

struct QORANotificationHistoryBody {
  std::string lng;
  std::string subject;
  std::string message;
};

struct QORANotificationHistory {
  int bodyCount = 0;
  std::string notification_uuid;
  std::string status;
  std::vector<QORANotificationHistoryBody> bodies;
  std::string action_performed;
  std::string device_alias;
  std::string action_device_uuid;
  std::string create_ts;
  std::string update_ts;
  std::string expiry_timestamp;
  std::string enterprise_id;
  std::string signing_status;
  std::string delivery_status;
};
