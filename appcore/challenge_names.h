// The challenge names of the gateway's challenge records and the kind of each. "Password" and
// "SecQA" are the names under which the gateway lists the credentials a user may update.
#pragma once

#include "appcore/app_types.h"

#include <QString>

struct ChallengeName_s {
  QString name;
  AppTypes::Challenge challenge;
};

// The table: 28 rows, the last eighteen empty (kind CHLNG_NONE).
extern const ChallengeName_s kChallengeNames[28];

// The kind of the first row whose name equals name exactly (case-sensitive, untrimmed); 28 when
// no row matches. An empty name matches the first empty row (27).
int getChallengeByName(QString name);
