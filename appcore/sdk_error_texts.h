// The text the application shows for an SDK error identifier (QORAErrorID).
#pragma once

#include <QString>

// The row's text, unchanged (placeholders such as "__FINGERPRINT__" included). Any thread.
QString SdkErrorText(int id);
