// Reading a challenge's information list and applying the gateway's letter-case settings: the
// small rules every challenge screen repeats. Keys are trimmed and compared ignoring case;
// values arrive as UTF-8 and are trimmed.
#pragma once

#include "appcore/app_types.h"
#include "appcore/sdk_result_records.h"

#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace challengeinfo {

bool KeyIs(const std::string& key, const QString& name);
QString Value(const std::string& value);
// The record's information list; empty without a record.
const std::vector<QORAChallengeInfo_s>& List(const QORAAuthResponse_s* response);
// Whether questions of the user's own may be set: yes unless an entry "CUSTOM_QUESTIONS_ALLOWED"
// says "false" (any letter case).
bool CustomQuestionsAllowed(const std::vector<QORAChallengeInfo_s>& info);
// Upper case (0), lower case (1) or unchanged (any other value).
QString ApplyLetterCase(const QString& text, int letterCase);
// The widget's font shows every letter in that case, or as typed for any other value (the text
// itself is left as it is).
void SetDisplayLetterCase(QWidget* widget, int letterCase);

}  // namespace challengeinfo
