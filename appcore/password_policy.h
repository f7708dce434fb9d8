// Checks of a new credential against the small policy object the gateway sends with a challenge
// ("PASSWORD_POLICY", "ZAVRID_PASSWORD_POLICY", "SECRET_QUESTION_POLICY", "SECRET_ANSWER_POLICY").
// The screens use them to spare the user a round trip; the gateway checks again. Every function
// parses the policy text on each call and keeps no state; failures are log records, never
// exceptions or dialogs. Policy keys are matched ignoring letter case and walked in sorted order;
// numbers must be JSON numbers (anything else counts as 0).
#pragma once

#include <QString>

#include "appcore/utils.h"  // RegExpExactMatch

namespace utils {

// True when the entry meets every rule of the policy. An entry that trims to nothing fails; an
// empty policy passes; a broken policy fails.
bool validateStringWithRegEx(QString& entry, QString policy);
// The policy's "msg" when it has one, otherwise its rules as an HTML list (empty for an empty or
// broken policy).
QString convertRegExToReadableFormat(QString policy);
// Both outputs start at the defaults; "maxL" and "minL" of a readable policy replace them unless
// below 1.
void getMinMaxLengthFromPolicy(QString& policy, int& maxLength, int& minLength, int defaultMax, int defaultMin);
// True when "AutoSubmitPassword" holds "true" (any case).
bool autoSubmitPassword(QString& policy);
// The wrapping form {"policyType": ..., "policyText": ...}; an output whose key is missing keeps
// its value.
void getPoilcyTypeAndPolicyData(QString& json, QString& policyType, QString& policyText);
// Whether the text (untrimmed, by UTF-16 units) is one run of consecutive characters: mode 0
// either direction, 1 ascending, 2 descending. A text that trims to nothing, or of one
// character, is no run.
bool checkForSequence(QString& text, int mode);

// Counts in the entry as given: letters a-z, letters A-Z, digits 0-9, and everything else
// (blanks included).
int countLowerCaseLetters(QString& text);
int countUpperCaseLetters(QString& text);
int countNumbers(QString& text);
int countSpecialCharacters(QString& text);

}  // namespace utils
