// Included ahead of every SDK source of the library sdk_recording_core: each core function below
// becomes a RecordingCall that logs the call (name and arguments) into the CoreCallLog and then
// runs the real function. The SDK's own code is unchanged; only what it calls is observed.
//
// An SDK operation that starts to reach a core function missing here: add the header that
// declares it to the includes and the function to the list, one line each. A row of the SDK's
// tables naming a function that is not listed finds no call and fails.
#pragma once

// The declarations come first, so that the names below are replaced in calls only.
#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/config_requests.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/totp.h"
#include "core/context/core_context.h"
#include "core/context/initialize.h"
#include "core/context/not_available.h"
#include "core/context/pause_resume.h"
#include "core/context/privacy_scope.h"
#include "core/context/session_end.h"
#include "core/context/token_refresh.h"
#include "core/postlogin/postlogin.h"
#include "tunnels/http_request.h"
#include "tunnels/service_access.h"

#include "sdk/core_call_log.h"

#define QORA_RECORDED_CORE_FUNCTION(fn) (::sdktest::RecordingCall<&::fn>{#fn})

// Life of the core.
#define coreInitialize QORA_RECORDED_CORE_FUNCTION(coreInitialize)
#define corePauseRuntime QORA_RECORDED_CORE_FUNCTION(corePauseRuntime)
#define coreResumeRuntime QORA_RECORDED_CORE_FUNCTION(coreResumeRuntime)
#define coreTerminate QORA_RECORDED_CORE_FUNCTION(coreTerminate)
// Answers to challenges.
#define SetUser QORA_RECORDED_CORE_FUNCTION(SetUser)
#define SetActivationCode QORA_RECORDED_CORE_FUNCTION(SetActivationCode)
#define ActivateUsing QORA_RECORDED_CORE_FUNCTION(ActivateUsing)
#define SetDeviceName QORA_RECORDED_CORE_FUNCTION(SetDeviceName)
#define SetPassword QORA_RECORDED_CORE_FUNCTION(SetPassword)
#define SetEmailAccessCode QORA_RECORDED_CORE_FUNCTION(SetEmailAccessCode)
#define SetSMSAccessCode QORA_RECORDED_CORE_FUNCTION(SetSMSAccessCode)
#define SetSecretQuestionAnswer QORA_RECORDED_CORE_FUNCTION(SetSecretQuestionAnswer)
#define AddDeviceUsingVerifyAuth QORA_RECORDED_CORE_FUNCTION(AddDeviceUsingVerifyAuth)
#define SetUserBiometric QORA_RECORDED_CORE_FUNCTION(SetUserBiometric)
#define SubmitCustomChallengeResponse QORA_RECORDED_CORE_FUNCTION(SubmitCustomChallengeResponse)
#define UpdatePassword QORA_RECORDED_CORE_FUNCTION(UpdatePassword)
// Time-based codes.
#define GenerateTOTP QORA_RECORDED_CORE_FUNCTION(GenerateTOTP)
#define SetTOTPPassword QORA_RECORDED_CORE_FUNCTION(SetTOTPPassword)
#define FetchRegisteredTOTPUsers QORA_RECORDED_CORE_FUNCTION(FetchRegisteredTOTPUsers)
// Flows.
#define InitiateUpdateFlowForCredential QORA_RECORDED_CORE_FUNCTION(InitiateUpdateFlowForCredential)
#define ResetSDKAuthState QORA_RECORDED_CORE_FUNCTION(ResetSDKAuthState)
#define FallbackNewDeviceActivationFlow QORA_RECORDED_CORE_FUNCTION(FallbackNewDeviceActivationFlow)
#define ForgotPassword QORA_RECORDED_CORE_FUNCTION(ForgotPassword)
#define ForgotPasswordByUserID QORA_RECORDED_CORE_FUNCTION(ForgotPasswordByUserID)
#define ResendActivationCode QORA_RECORDED_CORE_FUNCTION(ResendActivationCode)
#define ResetBlockedUserAccount QORA_RECORDED_CORE_FUNCTION(ResetBlockedUserAccount)
#define RequestNewJWTToken QORA_RECORDED_CORE_FUNCTION(RequestNewJWTToken)
#define enrollUser QORA_RECORDED_CORE_FUNCTION(enrollUser)
// Services.
#define coreGetServiceByServiceName QORA_RECORDED_CORE_FUNCTION(coreGetServiceByServiceName)
#define coreGetServiceByTargetCoordinate QORA_RECORDED_CORE_FUNCTION(coreGetServiceByTargetCoordinate)
#define coreGetAllServices QORA_RECORDED_CORE_FUNCTION(coreGetAllServices)
#define coreServiceAccessStart QORA_RECORDED_CORE_FUNCTION(coreServiceAccessStart)
#define coreServiceAccessStop QORA_RECORDED_CORE_FUNCTION(coreServiceAccessStop)
#define coreServiceAccessStartAll QORA_RECORDED_CORE_FUNCTION(coreServiceAccessStartAll)
#define coreServiceAccessStopAll QORA_RECORDED_CORE_FUNCTION(coreServiceAccessStopAll)
// Session facts and local encryption.
#define coreGetDefaultCipherSpec QORA_RECORDED_CORE_FUNCTION(coreGetDefaultCipherSpec)
#define coreGetDefaultCipherSalt QORA_RECORDED_CORE_FUNCTION(coreGetDefaultCipherSalt)
#define coreGetSessionID QORA_RECORDED_CORE_FUNCTION(coreGetSessionID)
#define coreGetAgentID QORA_RECORDED_CORE_FUNCTION(coreGetAgentID)
#define coreGetDeviceID QORA_RECORDED_CORE_FUNCTION(coreGetDeviceID)
#define coreEncryptDataPacket QORA_RECORDED_CORE_FUNCTION(coreEncryptDataPacket)
#define coreDecryptDataPacket QORA_RECORDED_CORE_FUNCTION(coreDecryptDataPacket)
#define coreEncryptHttpRequest QORA_RECORDED_CORE_FUNCTION(coreEncryptHttpRequest)
#define coreDecryptHttpResponse QORA_RECORDED_CORE_FUNCTION(coreDecryptHttpResponse)
// Gateway requests.
#define coreGetConfig QORA_RECORDED_CORE_FUNCTION(coreGetConfig)
#define coreGetAllChallenges QORA_RECORDED_CORE_FUNCTION(coreGetAllChallenges)
#define coreCheckChallenge QORA_RECORDED_CORE_FUNCTION(coreCheckChallenge)
#define coreUpdateChallengeEx QORA_RECORDED_CORE_FUNCTION(coreUpdateChallengeEx)
#define coreResetChallenge QORA_RECORDED_CORE_FUNCTION(coreResetChallenge)
#define coreLogOff QORA_RECORDED_CORE_FUNCTION(coreLogOff)
#define coreOpenHttpConnection QORA_RECORDED_CORE_FUNCTION(coreOpenHttpConnection)
// Post-login services.
#define coreGetPostLoginChallenges QORA_RECORDED_CORE_FUNCTION(coreGetPostLoginChallenges)
#define coreGetRegistredDeviceDetails QORA_RECORDED_CORE_FUNCTION(coreGetRegistredDeviceDetails)
#define coreUpdateDeviceDetails QORA_RECORDED_CORE_FUNCTION(coreUpdateDeviceDetails)
#define AddAlternateLoginID QORA_RECORDED_CORE_FUNCTION(AddAlternateLoginID)
#define ForgotLoginID QORA_RECORDED_CORE_FUNCTION(ForgotLoginID)
// An operation whose core function is not part of the build names it here.
#define core_log_not_available QORA_RECORDED_CORE_FUNCTION(core_log_not_available)
