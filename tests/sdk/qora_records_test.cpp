// Defaults of the SDK records and of both callback interfaces.
#include "sdk/qora_callbacks.h"

#include <gtest/gtest.h>

namespace {

// Default-initializes records and compares their fields with literals, so a changed default, or a
// member whose initializer was dropped, shows up here. The plain declarations matter: empty braces
// could zero a plain member and hide a missing initializer.
TEST(QoraRecords, DefaultsAreTheDocumentedOnes) {
  QORAError_s error;
  EXPECT_EQ(error.errorCode, QORA_ERR_NONE);
  EXPECT_EQ(error.longErrorCode, 0);
  EXPECT_EQ(error.errorString, "Success");

  QORARequestStatus_s status;
  EXPECT_EQ(status.statusCode, 100);
  EXPECT_EQ(status.statusMessage, "Success");

  QORAChallengeResponse_s response;
  // The nested status has to arrive with its own defaults, giving the same 100 as the standalone
  // record above.
  EXPECT_EQ(response.status.statusCode, 100);
  EXPECT_EQ(response.sessionType, 2);
  EXPECT_TRUE(response.responseFlagA);
  EXPECT_TRUE(response.responseFlagB);
  EXPECT_FALSE(response.isADUser);
  EXPECT_EQ(response.responseValue, 0);

  QORAChallenge_s challenge;
  EXPECT_EQ(challenge.chlng_type, 4);
  EXPECT_EQ(challenge.respIndex, 0);
  EXPECT_FALSE(challenge.chlng_response_validation);

  QORAHTTPResponse_s http;
  EXPECT_EQ(http.httpVersion, "1.1");
  EXPECT_EQ(http.body, nullptr);

  // The constructor is positional, with five texts in a row. Each argument of a shared type has
  // its own value, so swapping two parameters, such as lastAccessedTs and createdTs, fails a
  // comparison below.
  QORADeviceDetails device(1, 5, "name", "last", "created", "dev-uuid", "app-uuid", true);
  EXPECT_EQ(device.bindType, 1);
  EXPECT_EQ(device.status, 5);
  EXPECT_EQ(device.devName, "name");
  EXPECT_EQ(device.lastAccessedTs, "last");
  EXPECT_EQ(device.createdTs, "created");
  EXPECT_EQ(device.devUUID, "dev-uuid");
  EXPECT_EQ(device.appUuid, "app-uuid");
  EXPECT_TRUE(device.currentDevice);
}

// The bridge tests expect methodID to equal the status type being delivered, for example 5 for a
// received configuration, so renumbering a record breaks that match.
TEST(QoraRecords, StatusRecordsCarryTheirStatusType) {
  EXPECT_EQ(QORAStatusInit_s{}.methodID, 1);
  EXPECT_EQ(QORAStatusTerminate_s{}.methodID, 2);
  EXPECT_EQ(QORAStatusResume_s{}.methodID, 3);
  EXPECT_EQ(QORAStatusPause_s{}.methodID, 4);
  EXPECT_EQ(QORAStatusGetConfig_s{}.methodID, 5);
  EXPECT_EQ(QORAStatusCheckChallengesResponse_s{}.methodID, 6);
  EXPECT_EQ(QORAStatusUpdateChallenges_s{}.methodID, 7);
  EXPECT_EQ(QORAStatusGetAllChallenges_s{}.methodID, 8);
  EXPECT_EQ(QORAStatusLogOff_s{}.methodID, 9);
  // The numbers jump from 9 to 11 here, so a value cannot be derived from its place in the list.
  EXPECT_EQ(QORAStatusGetPostLoginChallenges_s{}.methodID, 11);
  EXPECT_EQ(QORAStatusGetRegisteredDeviceDetails_s{}.methodID, 12);
  EXPECT_EQ(QORAStatusUpdateDeviceDetails_s{}.methodID, 13);
  EXPECT_EQ(QORAStatusGetNotifications_s{}.methodID, 14);
  EXPECT_EQ(QORAStatusUpdateNotification{}.methodID, 15);
  EXPECT_EQ(QORAStatusGetNotificationHistory_s{}.methodID, 16);
  QORAStatusInit_s init;
  EXPECT_EQ(init.runtimeCtx, nullptr);
  EXPECT_EQ(init.reservedValue, 0);
  EXPECT_EQ(init.proxyPort, 0);
}

// An application that overrides nothing of the newer interface, and only the one pure
// operation of the older one, builds and gets the defaults.
struct NothingOverridden : QORACallbacksEx {};
// The answer 7 differs from the default 0, which lets the test tell this override from an
// inherited operation.
struct OnlyInitialize : QORACallbacks {
  int onInitializeCompleted(QORAStatusInit_s) override { return 7; }
};

TEST(QoraCallbacks, DefaultsDropEventsAndAnswerEmpty) {
  NothingOverridden ex;
  QORACallbacksEx& base = ex;
  EXPECT_EQ(base.getApplicationSpecificValues(QORA_APP_DATA_DIR), "");
  QORAIWACreds_s creds = base.getCredentials("http://intranet/");
  EXPECT_EQ(creds.userName, "");
  EXPECT_EQ(creds.password, "");
  EXPECT_EQ(creds.iwaStatus, 0);
  EXPECT_EQ(base.onTerminate(QORAStatusTerminate_s{}), 0);
  EXPECT_EQ(base.onGetNotifications(QORAStatusGetNotifications_s{}), 0);
  // Neither this call nor the next has a result compared; the check is that the defaults return,
  // here even with a null first argument.
  base.onSdkLogPrintRequest(nullptr, QORA_LOG_DEBUG, "line");
  base.getPassword("user", 0, 3, QORAChallengeResponse_s{}, QORAError_s{});

  OnlyInitialize older;
  // Calling through the interface proves virtual dispatch: 7 comes from the override, 0 from the
  // inherited onLogOff.
  QORACallbacks& old_base = older;
  EXPECT_EQ(old_base.onInitializeCompleted(QORAStatusInit_s{}), 7);
  EXPECT_EQ(old_base.getApplicationSpecificValues(QORA_APP_NAME), "");
  EXPECT_EQ(old_base.getCredentials("x").iwaStatus, 0);
  EXPECT_EQ(old_base.onLogOff(QORAStatusLogOff_s{}), 0);

  // Deleting through either interface runs the application's destructor.
  QORACallbacksEx* owned = new NothingOverridden();
  // The static type is the interface, so this delete is defined only while its destructor stays
  // virtual.
  delete owned;
}

}  // namespace
