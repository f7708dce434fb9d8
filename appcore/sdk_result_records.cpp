/*
 * Frees the result records: the release functions delete the owned parts first and the record
 * last, and the answer record's destructor overwrites typed text before its memory goes back.
 */
#include "appcore/sdk_result_records.h"

#include "appcore/secret_text.h"

#include <openssl/crypto.h>

namespace {

void wipeText(std::string& text) {
  // A plain memset before a free may be optimised away; OPENSSL_cleanse is not.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  text.clear();
}

}  // namespace

QORAAuthResponse_s::~QORAAuthResponse_s() {
  SecretQString::wipe(answer);
  wipeText(challengeText);
  wipeText(secretAnswer);
  for (QORAChlngResp_s& pair : challengePairs) wipeText(pair.response);
}

void ReleaseCallBackStatus(QoraCallBackStatus_s* status) {
  if (!status) return;
  delete status->responseStatus;
  delete status->services;
  delete status->challenges;
  delete status->configText;
  delete status->devices;
  delete status;
}

void ReleaseNotfDetails(QoraNotfDetails_s* details) {
  if (!details) return;
  delete details->responseStatus;
  delete details->history;
  delete details->notifications;
  delete details;
}
