// The default about page (resource text 1054): HTML with the application and SDK versions as
// %1 and %2 and the support contacts from the shared settings file.
#pragma once

#include <QString>

QString BuildAboutPage();
