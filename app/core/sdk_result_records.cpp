/*
 * Frees SDK result records together with the objects they own; pointers taken from a record dangle
 * afterwards.
 */
#include "app/core/sdk_result_records.h"

void ReleaseCallBackStatus(QoraCallBackStatus_s* status) {
  if (!status) return;
  // delete accepts null, so absent members need no check.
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
