#include "appcore/utils.h"

#include <QRegularExpression>

namespace utils {

bool RegExpExactMatch(QString value, QString pattern) {
  const QString text = value.trimmed();
  if (text.isEmpty() || pattern.trimmed().isEmpty()) return false;
  // The pattern as given (untrimmed) inside one group: a bare "^" + pattern + "$" would anchor
  // only the first and the last alternative of "a|b", and a part of the value would admit.
  const QRegularExpression expression(QStringLiteral("^(?:") + pattern + QStringLiteral(")$"));
  if (!expression.isValid()) return false;
  return expression.match(text).hasMatch();
}

}  // namespace utils
