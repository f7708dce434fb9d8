/*
 * Parses a JSON policy into an object through readPolicy and walks its keys, either to judge an
 * entry or to describe the rules to the user. The validator and the readable text each have their
 * own chain of key names, so a rule added to one needs its counterpart in the other. Helpers
 * settle how loosely typed values are read: number for limits, text for words and flags. No policy
 * is kept between calls; only the compiled patterns of the counting functions are.
 */
#include "appcore/password_policy.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>

#include <climits>
#include <cmath>

namespace utils {

namespace {

// Reads the policy object. Logs and answers false for an empty text or one that is not a JSON
// object; the callers return their neutral value then.
bool readPolicy(const QString& policy, QJsonObject& object, const char* emptyMessage, const char* errorFormat) {
  // The object is written only on success. The errorFormat must hold exactly one %s, which
  // receives the reason.
  if (policy.isEmpty()) {
    TSLOG_NOTIFY("%s", emptyMessage);
    return false;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(policy.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    const QString reason = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    TSLOG_ERROR(errorFormat, reason.toUtf8().constData());
    return false;
  }
  object = document.object();
  return true;
}

bool readPolicy(const QString& policy, QJsonObject& object) {
  return readPolicy(policy, object, "Cannot parse : empty json data", "Unable to parse Json, error - %s");
}

// A rule's number: JSON numbers only (a number in a string counts as 0), truncated and kept in
// the range of int.
int number(const QJsonValue& value) {
  // A limit sent as "8" in quotes therefore reads as 0, which the length rules treat as not set.
  if (!value.isDouble()) return 0;
  const double d = value.toDouble();
  if (std::isnan(d)) return 0;
  // The bounds are tested before the cast because converting a double outside the range of int is
  // undefined behaviour. 1e12 becomes INT_MAX, while 2.9 is cut to 2.
  if (d >= double(INT_MAX)) return INT_MAX;
  if (d <= double(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

QString text(const QJsonValue& value) {
  // Going through a variant lets a flag be a JSON true or the string "true"; both come out as
  // "true". An array or an object comes out empty.
  return value.toVariant().toString();
}

bool is(const QString& key, const char* name) {
  return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

QJsonValue valueOf(const QJsonObject& object, const char* name) {
  // A linear walk, since QJsonObject's own lookup is case-sensitive. If two keys differ only in
  // case, the first in the object's order is returned.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (is(it.key(), name)) return it.value();
  }
  return QJsonValue();
}

int countMatches(const QString& text, const QRegularExpression& pattern) {
  int count = 0;
  auto it = pattern.globalMatch(text);
  while (it.hasNext()) {
    it.next();
    ++count;
  }
  return count;
}

// The count of the character class a "min.." key names, or -1 for a key that names none.
int classCount(const QString& key, QString& entry) {
  // A real count is never negative, so -1 can safely mean "not a class rule" to the validator.
  if (is(key, "minLc")) return countLowerCaseLetters(entry);
  if (is(key, "minUc")) return countUpperCaseLetters(entry);
  if (is(key, "minDg")) return countNumbers(entry);
  if (is(key, "minSc")) return countSpecialCharacters(entry);
  return -1;
}

QStringList distinctStrings(const QJsonValue& value) {
  QStringList out;
  for (const QJsonValue& item : value.toArray()) {
    if (!item.isString()) continue;
    if (!out.contains(item.toString())) out << item.toString();
  }
  return out;
}

// The readable line of one character-class rule: n 1 takes the singular, -1 the "none" text.
QString classLine(int n, const char* one, const char* none, const char* many) {
  if (n == 1) return QString::fromLatin1(one).arg(1);
  if (n == -1) return QString::fromLatin1(none);
  return QString::fromLatin1(many).arg(n);
}

QString lengthLine(int minimum, int maximum) {
  // Here 0 means that a limit is not set. This test comes before the equality test, which would
  // otherwise print "Length 0 Characters".
  if (minimum == 0 && maximum == 0) return QStringLiteral("Length - No Constraints");
  if (minimum == maximum) return QStringLiteral("Length %1 Characters").arg(minimum);
  if (minimum == 0) return QStringLiteral("Maximum length %1 Characters").arg(maximum);
  if (maximum == 0) return QStringLiteral("Minimum length %1 Characters").arg(minimum);
  if (minimum < maximum) return QStringLiteral("Length %1-%2 Characters").arg(minimum).arg(maximum);
  // Reached when the minimum exceeds the maximum. Only the minimum is shown, as the validator
  // ignores such a maximum: minL 8 with maxL 5 reads "Minimum length 8 Characters".
  return QStringLiteral("Minimum length %1 Characters").arg(minimum);
}

// "UserIDcheck": the entry may hold neither the session's user name nor a login id, ignoring
// case. Empty names are skipped: every entry contains the empty text, so checking one would
// refuse every password.
enum class UserCheck { kPass, kFailEnd, kFailGoOn };
UserCheck checkUserIds(const QString& entry) {
  const QString lowered = entry.toLower();
  const QString user = AppStateMgr::GetSessionUsername().trimmed().toLower();
  // A match anywhere counts, not just a whole word: the user name "ann" refuses "Joanna1".
  if (!user.isEmpty() && lowered.contains(user)) return UserCheck::kFailEnd;
  for (const QString& id : AppStateMgr::GetLoginIds()) {
    const QString loweredId = id.toLower();
    if (!loweredId.isEmpty() && lowered.contains(loweredId)) return UserCheck::kFailGoOn;
  }
  return UserCheck::kPass;
}

}  // namespace

int countLowerCaseLetters(QString& text) {
  static const QRegularExpression pattern(QStringLiteral("[a-z]"));
  return countMatches(text, pattern);
}

int countUpperCaseLetters(QString& text) {
  static const QRegularExpression pattern(QStringLiteral("[A-Z]"));
  return countMatches(text, pattern);
}

int countNumbers(QString& text) {
  static const QRegularExpression pattern(QStringLiteral("[0-9]"));
  return countMatches(text, pattern);
}

int countSpecialCharacters(QString& text) {
  static const QRegularExpression pattern(QStringLiteral("[A-Za-z0-9]"));
  // Whatever is not an ASCII letter or digit is special, so "é" counts here and not as a lowercase
  // letter. Lengths are in UTF-16 units, so a character stored as a surrogate pair counts twice.
  return text.length() - countMatches(text, pattern);
}

bool checkForSequence(QString& text, int mode) {
  // Besides refusing blank text, this guarantees that index 0 exists below.
  if (text.trimmed().isEmpty()) return false;
  const int c0 = text.at(0).unicode();
  const int c1 = text.length() > 1 ? text.at(1).unicode() : 0;
  int step = 0;
  // The first two characters fix the direction, and the loop below only confirms it. "abc" gives
  // step 1 and passes; "abd" gives step 1 but fails at "d" (100, not 98 + 1); "aba" fails because
  // the direction may not turn.
  if ((mode == 0 || mode == 1) && c1 == c0 + 1) {
    step = 1;
  } else if ((mode == 0 || mode == 2) && c1 == c0 - 1) {
    step = -1;
  } else {
    return false;
  }
  for (int i = 2; i < text.length(); ++i) {
    if (text.at(i).unicode() != text.at(i - 1).unicode() + step) return false;
  }
  return true;
}

bool validateStringWithRegEx(QString& entry, QString policy) {
  // Only the length rules use the trimmed length; the other rules look at the entry as typed. "
  // ab1 " has length 3 here, yet its two blanks count as special characters.
  const int length = entry.trimmed().length();
  if (length == 0) return false;
  QJsonObject object;
  // Handled before readPolicy, which answers false for an empty text just as for a broken one;
  // here the first must pass and the second must fail.
  if (policy.isEmpty()) {
    TSLOG_NOTIFY("Cannot parse : empty json data");
    return true;
  }
  if (!readPolicy(policy, object)) return false;

  bool result = true;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString key = it.key();
    const int n = number(it.value());
    if (is(key, "maxL")) {
      if (n < 1) {
        TSLOG_NOTIFY("The Maximum Lenght not set accordingly");
        continue;
      }
      // A maximum below the minimum is ignored, since no entry could meet both. With minL 8 and
      // maxL 5, only the minimum of 8 is enforced.
      if (number(valueOf(object, "minL")) > n) {
        TSLOG_NOTIFY("The Maximum Lenght Minimum Length not set accordingly");
        continue;
      }
      if (length > n) return false;
    } else if (is(key, "minL")) {
      if (n < 1) {
        TSLOG_NOTIFY("The Minimum Lenght not set accordingly");
        continue;
      }
      if (length < n) return false;
    } else if (classCount(key, entry) >= 0) {
      const int count = classCount(key, entry);
      // The value -1 forbids the class altogether; otherwise n is the least count. With minDg 2,
      // "abC1" has one digit and fails; with minDg -1 it fails for having one at all. A value of 0
      // asks for nothing.
      if (n == -1 ? count != 0 : count < n) return false;
    } else if (is(key, "charsNotAllowed")) {
      // The items are matched as case-sensitive substrings and may be longer than one character. A
      // hit only records the failure, and the walk over the remaining rules goes on.
      for (const QJsonValue& item : it.value().toArray()) {
        if (item.isString() && entry.contains(item.toString())) {
          result = false;
          break;
        }
      }
    } else if (is(key, "Repetition")) {
      // The pattern is one character followed by at least n copies of itself, so n counts repeats
      // and not the length of the run: for n 2 it describes "aaa", not "aa". A value below 1
      // switches the rule off.
      if (n >= 1 && RegExpExactMatch(entry, QStringLiteral("(.)\\1{%1,}").arg(n))) return false;
    } else if (is(key, "SeqCheck")) {
      const int size = entry.length();
      // The sequence rule applies only when the whole entry is digits, lowercase letters or
      // uppercase letters. "1234" is checked; "abc123" is skipped, although it contains two runs.
      if (size != countNumbers(entry) && size != countLowerCaseLetters(entry) && size != countUpperCaseLetters(entry)) {
        continue;
      }
      const QString how = text(it.value());
      // Stays -1 for an unknown word, which then checks nothing. "ASC" refuses "1234" but lets
      // "4321" through; "BOTH" refuses either.
      int mode = -1;
      if (how.compare(QLatin1String("BOTH"), Qt::CaseInsensitive) == 0) mode = 0;
      if (how.compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0) mode = 1;
      if (how.compare(QLatin1String("DSC"), Qt::CaseInsensitive) == 0) mode = 2;
      if (mode >= 0 && checkForSequence(entry, mode)) return false;
    } else if (is(key, "UserIDcheck")) {
      if (text(it.value()).compare(QLatin1String("true"), Qt::CaseInsensitive) != 0) continue;
      const UserCheck check = checkUserIds(entry);
      if (check == UserCheck::kFailEnd) return false;
      // Nothing sets result back to true, so a login id refuses the entry just as the user name
      // does; the difference is only that later rules are still walked.
      if (check == UserCheck::kFailGoOn) result = false;
    }
  }
  return result;
}

QString convertRegExToReadableFormat(QString policy) {
  QJsonObject object;
  if (!readPolicy(policy, object)) return QString();

  QString message;
  int minimum = 0;
  int maximum = 0;
  QStringList lines;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString key = it.key();
    const int n = number(it.value());
    if (is(key, "msg")) {
      // Only remembered here; the finished text replaces all the collected lines after the walk.
      message = text(it.value());
    } else if (is(key, "maxL")) {
      maximum = n;
    } else if (is(key, "minL")) {
      minimum = n;
    } else if (is(key, "charsNotAllowed")) {
      // Duplicates and items that are not strings are removed first, so that the heading is not
      // added for a list with nothing to show.
      const QStringList strings = distinctStrings(it.value());
      if (strings.isEmpty()) continue;
      lines << QStringLiteral("Do not use character:");
      for (const QString& s : strings) {
        // A lone blank would be invisible in the list, so it is spelled out.
        lines << QStringLiteral("  ") << (s == QLatin1String(" ") ? QStringLiteral("SPACE") : s);
      }
    } else if (is(key, "minLc")) {
      lines << classLine(n, "Min %1 lowercase character", "No lowercase characters", "Min %1 lowercase characters");
    } else if (is(key, "minUc")) {
      lines << classLine(n, "Min %1 uppercase character", "No uppercase characters", "Min %1 uppercase characters");
    } else if (is(key, "minDg")) {
      lines << classLine(n, "Min %1 digit", "No digits", "Min %1 digits");
    } else if (is(key, "minSc")) {
      lines << classLine(n, "Min %1 special character", "No special characters", "Min %1 special characters");
    } else if (is(key, "Repetition")) {
      if (n == 1) lines << QStringLiteral("Do not repeat characters more than once");
      if (n > 1) lines << QStringLiteral("Do not repeat characters more than %1 times").arg(n);
    } else if (is(key, "SeqCheck")) {
      const QString how = text(it.value());
      if (how.compare(QLatin1String("Both"), Qt::CaseInsensitive) == 0) lines << QStringLiteral("No sequential characters");
      if (how.compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0) {
        lines << QStringLiteral("Characters should not be in ascending order");
      }
      if (how.compare(QLatin1String("DSC"), Qt::CaseInsensitive) == 0) {
        lines << QStringLiteral("Characters should not be in descending order");
      }
    } else if (is(key, "UserIDcheck")) {
      if (text(it.value()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        lines << QStringLiteral("UserID should not be part of password");
      }
    }
  }
  // Written after the walk because the line needs both limits, which arrive under separate keys.
  // It is therefore the last item, and it is present even when neither limit is set.
  lines << lengthLine(minimum, maximum);
  // The policy's own message is returned as it stands, without the HTML frame.
  if (!message.isEmpty()) return message;

  QString items;
  for (const QString& line : lines) items += QStringLiteral("<li>%1</li>").arg(line);
  return QStringLiteral(
             "<html><center>Password Requirements -</center><ul style=\"margin-top: 0px; margin-bottom: 0px; "
             "margin-left: 20px; margin-right: 0px; -qt-list-indent:0;\">%1</ul></html>")
      .arg(items);
}

void getMinMaxLengthFromPolicy(QString& policy, int& maxLength, int& minLength, int defaultMax, int defaultMin) {
  // Set before the parsing, so that an early return leaves both outputs at valid defaults.
  maxLength = defaultMax;
  minLength = defaultMin;
  QJsonObject object;
  if (!readPolicy(policy, object)) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const int n = number(it.value());
    // With a default of 32, a maxL of 0, -1 or "20" in quotes gives 32, while 20 as a number gives
    // 20.
    if (is(it.key(), "maxL")) maxLength = n < 1 ? defaultMax : n;
    if (is(it.key(), "minL")) minLength = n < 1 ? defaultMin : n;
  }
}

bool autoSubmitPassword(QString& policy) {
  QJsonObject object;
  if (!readPolicy(policy, object)) return false;
  const QJsonValue value = valueOf(object, "AutoSubmitPassword");
  // A missing key gives a null value, which does not compare equal to "true", so automatic
  // submission stays off unless it is asked for.
  return text(value).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

void getPoilcyTypeAndPolicyData(QString& json, QString& policyType, QString& policyText) {
  QJsonObject object;
  if (!readPolicy(json, object, "Cannot parse policy regex: empty json data", "Unable to parse plicy json, error - %s")) {
    return;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    // On a parse failure neither output is touched. The policyText has to be a JSON string holding
    // the policy: a nested object would come out as an empty text.
    if (is(it.key(), "policyType")) policyType = text(it.value());
    if (is(it.key(), "policyText")) policyText = text(it.value());
  }
}

}  // namespace utils
