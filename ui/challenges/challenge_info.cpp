/*
 * Matches entries of a challenge's key and value list, and applies an upper, lower or as-typed
 * letter case either to a string or only to a widget's font. The functions keep no state between
 * calls, and the custom-question check is built on the key and value helpers, so it inherits their
 * trimming.
 */
#include "ui/challenges/challenge_info.h"

#include "appcore/app_literals.h"

#include <QFont>
#include <QWidget>

namespace challengeinfo {

bool KeyIs(const std::string& key, const QString& name) {
  return QString::fromStdString(key).trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

QString Value(const std::string& value) {
  return QString::fromStdString(value).trimmed();
}

const std::vector<QORAChallengeInfo_s>& List(const QORAAuthResponse_s* response) {
  // The result is a reference, so the empty list has to outlive the call.
  static const std::vector<QORAChallengeInfo_s> kNone;
  return response ? response->challengeResponse.challengeInfo : kNone;
}

bool CustomQuestionsAllowed(const std::vector<QORAChallengeInfo_s>& info) {
  for (const QORAChallengeInfo_s& entry : info) {
    if (KeyIs(entry.key, AppLiterals::CUSTOM_QUESTIONS_ALLOWED) &&
        Value(entry.value).compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
      // One matching "false" decides wherever it stands in the list; a later entry cannot undo it.
      return false;
    }
  }
  return true;
}

QString ApplyLetterCase(const QString& text, int letterCase) {
  if (letterCase == LETTER_CASE_UPPER) return text.toUpper();
  if (letterCase == LETTER_CASE_LOWER) return text.toLower();
  return text;
}

void SetDisplayLetterCase(QWidget* widget, int letterCase) {
  QFont font = widget->font();
  if (letterCase == LETTER_CASE_UPPER) {
    font.setCapitalization(QFont::AllUppercase);
  } else if (letterCase == LETTER_CASE_LOWER) {
    font.setCapitalization(QFont::AllLowercase);
  } else {
    // As typed: also undoes the case of an earlier fill of a reused screen.
    font.setCapitalization(QFont::MixedCase);
  }
  widget->setFont(font);
}

}  // namespace challengeinfo
