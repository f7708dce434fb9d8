// The mix-in through which the main window hands a challenge screen the challenge to answer:
// a record of the current answer path (QORAAuthResponse_s) or a challenge of the older path
// (QORAChallenge_s), never owned. Every challenge screen has it as its second base.
#pragma once

#include "appcore/sdk_result_records.h"
#include "sdk/qora_records.h"

class GuiChallengeManager {
 public:
  GuiChallengeManager() = default;
  virtual ~GuiChallengeManager();

  // Stores both pointers (either may be null), then lets the screen empty itself and fill
  // itself from them. The current path passes (null, record), the older one (challenge, null).
  void SetQoraChallenge(QORAChallenge_s* challenge, QORAAuthResponse_s* response);

  virtual void UpdateChallengeFrame() {}
  virtual void ClearChallengeFrame() {}

 protected:
  QORAChallenge_s* mpChallenge = nullptr;
  QORAAuthResponse_s* mpAuthResponse = nullptr;
};
