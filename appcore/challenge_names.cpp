/*
 * Turns the gateway's challenge names into challenge kinds by walking one fixed table from the top
 * and stopping at the first exact match.
 */
#include "appcore/challenge_names.h"

// Names may share a kind: "pass" and "Password" both give 4. The header fixes the size at 28, so a
// new name has to take the place of an empty row.
const ChallengeName_s kChallengeNames[28] = {
    {QStringLiteral("checkuser"), AppTypes::CHLNG_CHECK_USER},
    {QStringLiteral("secqa"), AppTypes::CHLNG_SEC_QA},
    {QStringLiteral("actcode"), AppTypes::CHLNG_ACT_CODE},
    {QStringLiteral("pass"), AppTypes::CHLNG_PASSWORD},
    {QStringLiteral("devbind"), AppTypes::CHLNG_DEV_BIND},
    {QStringLiteral("otp"), AppTypes::CHLNG_OTP},
    {QStringLiteral("devname"), AppTypes::CHLNG_DEV_NAME},
    {QStringLiteral("tbacred"), AppTypes::CHLNG_TBACRED},
    {QStringLiteral("Password"), AppTypes::CHLNG_PASSWORD},
    {QStringLiteral("SecQA"), AppTypes::CHLNG_SEC_QA},
    {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE},
    {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE},
    {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE},
    {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE},
    {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE},
    {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE}, {QString(), AppTypes::CHLNG_NONE},
};

int getChallengeByName(QString name) {
  for (const ChallengeName_s& row : kChallengeNames) {
    // "Password" passes the row "pass" and stops at the ninth row with 4; "PASS" equals no row and
    // gives 28, so callers must expect a value that is no enumerator.
    if (row.name == name) return row.challenge;
  }
  return 28;
}
