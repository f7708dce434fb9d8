/*
 * Forwards the controller's operations to the SDK's current object, behind an interface whose
 * implementation can be swapped. A caller takes QoraSdk::Get(), which returns the installed
 * instance or else the built-in adapter, and the adapter looks the SDK object up anew for each
 * instance call. The only state is one atomic pointer, so an instance has to be installed before
 * the calls that should reach it. Waiting for ending threads bypasses the interface and goes
 * straight to the runtime.
 */
#include "appcore/qora_sdk.h"

#include "sdk/qora.h"
#include "sdk/qora_ex.h"
#include "vunt/vunt.h"

#include <atomic>

namespace {

// Every operation asks for the SDK's object again: after the core has ended the SDK deletes its
// object, and GetInstance hands out a fresh one instead of a dangling pointer.
QORAEx& sdk() { return *QORAEx::GetInstance(); }

// Keeps no pointer and no data between calls, so nothing in it can go stale when a core ends. It
// returns the SDK's results unchanged and adds no checks or locking; a caller must look at each
// QORAError_s itself.
class QoraExAdapter final : public QoraSdk {
 public:
  // This call and the next are static in the SDK and do not go through sdk(), so they create no
  // object.
  std::string getSdkVersion() override { return QORA::getSdkVersion(); }
  int getErrorInfo(int code) override { return QORA::getErrorInfo(code); }
  // Must not go through sdk() either: GetInstance would make a new object if none existed, just to
  // have it destroyed.
  void destroyInstance() override { QORAEx::DestroyInstance(); }

  // The pointers are handed on as they come, without a copy or a null test. The callbacks object
  // has to live as long as the core can still call it.
  QORAError_s initialize(const std::string& host, uint16_t port, const std::string& agentInfo,
                         const std::string& cipherSpec, const std::string& cipherSalt,
                         const std::vector<std::string>& options, const QORAProxySettings_s* proxySettings,
                         const QORASSLCerts_s* sslCerts, QORALoggingLevel logLevel, QORACallbacksEx* callbacks,
                         void* appContext) override {
    return sdk().initialize(host, port, agentInfo, cipherSpec, cipherSalt, options, proxySettings, sslCerts, logLevel,
                            callbacks, appContext);
  }
  // After the core has ended, the next operation reaches a new object that has not been
  // initialized, so a start needs initialize again and not just another call.
  QORAError_s terminate() override { return sdk().terminate(); }
  QORAError_s logOff(const std::string& userID) override { return sdk().logOff(userID); }
  QORAError_s resetChallenge() override { return sdk().resetChallenge(); }

  QORAError_s setUser(const std::string& userID) override { return sdk().setUser(userID); }
  QORAError_s setActivationCode(const std::string& code) override { return sdk().setActivationCode(code); }
  QORAError_s setEmailAccessCode(const std::string& code) override { return sdk().setEmailAccessCode(code); }
  QORAError_s setSMSAccessCode(const std::string& code, QORAChallengeOpMode opMode) override {
    return sdk().setSMSAccessCode(code, opMode);
  }
  QORAError_s setDeviceName(const std::string& name) override { return sdk().setDeviceName(name); }
  QORAError_s activateDeviceUsingVerifyAuth(const std::string& answer) override {
    return sdk().activateDeviceUsingVerifyAuth(answer);
  }
  QORAError_s setTOTPPassword(const std::string& password) override { return sdk().setTOTPPassword(password); }
  QORAError_s submitCustomChallengeResponse(const std::string& json) override {
    return sdk().submitCustomChallengeResponse(json);
  }
  QORAError_s setPassword(const std::string& password, QORAChallengeOpMode opMode) override {
    return sdk().setPassword(password, opMode);
  }
  QORAError_s setUserBiometric(const std::string& data, QORAChallengeOpMode opMode) override {
    return sdk().setUserBiometric(data, opMode);
  }
  QORAError_s updatePassword(const std::string& currentPassword, const std::string& newPassword,
                             QORAChallengeOpMode opMode) override {
    return sdk().updatePassword(currentPassword, newPassword, opMode);
  }
  // Takes a list because all the answers of one challenge go back in a single call, however many
  // questions the record's questionCount asked for.
  QORAError_s setSecretQuestionAnswer(const std::vector<QORAChlngResp_s>& answers,
                                      QORAChallengeOpMode opMode) override {
    return sdk().setSecretQuestionAnswer(answers, opMode);
  }

  QORAError_s fallbackNewDeviceActivationFlow() override { return sdk().fallbackNewDeviceActivationFlow(); }
  QORAError_s forgotPassword() override { return sdk().forgotPassword(); }
  QORAError_s forgotPasswordByUserID(const std::string& userID) override {
    return sdk().forgotPasswordByUserID(userID);
  }
  QORAError_s resendActivationCode() override { return sdk().resendActivationCode(); }
  QORAError_s resetBlockedUserAccount() override { return sdk().resetBlockedUserAccount(); }
  QORAError_s initiateUpdateFlowForCredential(const std::string& credentialName) override {
    return sdk().initiateUpdateFlowForCredential(credentialName);
  }
  QORAError_s addAlternateLoginId(const std::string& loginID) override { return sdk().addAlternateLoginId(loginID); }
  // Both arguments are strings, so a swap would compile unnoticed; value first, criterion second.
  QORAError_s forgotLoginId(const std::string& requestData, const std::string& requestDataType) override {
    return sdk().forgotLoginId(requestData, requestDataType);
  }
  QORAError_s requestNewJWTToken(const std::string& reason) override { return sdk().requestNewJWTToken(reason); }
  QORAError_s generateTOTP(const std::string& userID) override { return sdk().generateTOTP(userID); }
  QORAError_s fetchRegisteredTOTPUsers(std::vector<std::string>& users) override {
    return sdk().fetchRegisteredTOTPUsers(users);
  }
  // ProvideIwaCreds wipes the password as soon as this returns, so an installed replacement must
  // copy what it wants to keep instead of holding the reference.
  QORAError_s setIWACredentials(const std::string& url, const QORAIWACreds_s& credentials) override {
    return sdk().setIWACredentials(url, credentials);
  }

  QORAError_s getAllChallenges(const std::string& userID) override { return sdk().getAllChallenges(userID); }
  QORAError_s getConfig(const std::string& name) override { return sdk().getConfig(name); }
  QORAError_s getRegisteredDeviceDetails(const std::string& userID) override {
    return sdk().getRegisteredDeviceDetails(userID);
  }
  QORAError_s updateDeviceDetails(const std::string& userID, const std::vector<QORADeviceDetails>& devices) override {
    return sdk().updateDeviceDetails(userID, devices);
  }
  QORAError_s getNotifications(int recordCount, int startRecord, const std::string& enterpriseID,
                               const std::string& startDate, const std::string& endDate) override {
    return sdk().getNotifications(recordCount, startRecord, enterpriseID, startDate, endDate);
  }
  // Takes the same arguments as getNotifications and is answered through the same callback; there
  // the method id 18 marks it as the poll.
  QORAError_s getNotificationsEx(int recordCount, int startRecord, const std::string& enterpriseID,
                                 const std::string& startDate, const std::string& endDate) override {
    return sdk().getNotificationsEx(recordCount, startRecord, enterpriseID, startDate, endDate);
  }
  QORAError_s updateNotification(const std::string& notificationID, const std::string& action) override {
    return sdk().updateNotification(notificationID, action);
  }
  // Here the enterprise id stands between the record count and the start record, whereas
  // getNotifications has the two numbers side by side. Of the nine arguments seven are strings, so
  // the compiler does not catch a wrong order among those.
  QORAError_s getNotificationHistory(int recordCount, const std::string& enterpriseID, int startRecord,
                                     const std::string& startDate, const std::string& endDate,
                                     const std::string& status, const std::string& action,
                                     const std::string& keyword, const std::string& deviceUUID) override {
    return sdk().getNotificationHistory(recordCount, enterpriseID, startRecord, startDate, endDate, status, action,
                                        keyword, deviceUUID);
  }

  // Set the list pointer to null before the call and test it afterwards, as it is filled only on
  // success with services.
  QORAError_s getAllServices(std::vector<QORAService_s>** services) override {
    return sdk().getAllServices(services);
  }
  QORAError_s getServiceByServiceName(const std::string& name, QORAService_s& service) override {
    return sdk().getServiceByServiceName(name, service);
  }
  QORAError_s serviceAccessStart(const QORAService_s& service) override { return sdk().serviceAccessStart(service); }
  QORAError_s serviceAccessStop(const QORAService_s& service) override { return sdk().serviceAccessStop(service); }
  QORAError_s getDeviceID(std::string& deviceID) override { return sdk().getDeviceID(deviceID); }
  QORAError_s getSessionID(std::string& sessionID) override { return sdk().getSessionID(sessionID); }
  QORAError_s getAgentID(std::string& agentID) override { return sdk().getAgentID(agentID); }
};

// Built on first use, so it is ready even for a call made while other statics are being
// initialized, and the language makes that first use thread-safe.
QoraExAdapter& adapter() {
  static QoraExAdapter instance;
  return instance;
}

// Does not own what it points to. Being atomic, it lets one thread install an instance while
// another calls Get, which then sees the object fully built.
std::atomic<QoraSdk*> g_installed{nullptr};

}  // namespace

QoraSdk& QoraSdk::Get() {
  // Read once into a local: testing and dereferencing two separate reads could meet a null set in
  // between.
  QoraSdk* installed = g_installed.load();
  return installed ? *installed : adapter();
}

// The previous instance is not deleted, and references that Get handed out earlier still point to
// it. It must stay alive until calls through them have finished.
void QoraSdk::Set(QoraSdk* sdk) { g_installed.store(sdk); }

// Does not go through Get, so it waits for the runtime's threads even while a test instance is
// installed.
void QoraSdk::AwaitEndingThreads() { vunt_await_ending_runtimes(); }
