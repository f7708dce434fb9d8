#include "ui/challenges/gui_challenge_manager.h"

GuiChallengeManager::~GuiChallengeManager() {
  // The records belong to the main window and the SDK controller: forget them, free nothing.
  mpChallenge = nullptr;
  mpAuthResponse = nullptr;
}

void GuiChallengeManager::SetQoraChallenge(QORAChallenge_s* challenge, QORAAuthResponse_s* response) {
  mpChallenge = challenge;
  mpAuthResponse = response;
  ClearChallengeFrame();
  UpdateChallengeFrame();
}
