// The widget presenters behind the application's dialog seams (appcore/ui_seams.h): the
// message box, the toast, the Windows-login prompt and the file and print dialogs. The application
// installs them once its main window exists; tests install fakes instead.
#pragma once

namespace ChallengeDialogs {

void Install();
void Uninstall();

}  // namespace ChallengeDialogs
