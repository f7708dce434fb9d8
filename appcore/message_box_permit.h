// The message-box permit: one unit, held while an application message box is open. On the GUI
// thread MBox::ShowMessage only tries it (a box over a box opens without it); the SDK
// controller's thread waits for it, bounded, around the session-end signal so that the
// end-of-session message does not race a box the user still has open.
#pragma once

#include <QSemaphore>

extern QSemaphore sem;
