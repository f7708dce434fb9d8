#include "appcore/utils.h"

namespace utils {

QString PlainTextToRichText(const QString& text) {
  // The opening tag makes every label read the result as rich text, so the escaped characters
  // show as themselves even when the text holds no markup of its own.
  QString escaped = text.toHtmlEscaped();
  escaped.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
  escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
  return QStringLiteral("<span style=\"white-space:pre-wrap;\">") + escaped + QStringLiteral("</span>");
}

QString FillPlaceholder(const QString& text, const QString& value) {
  return text.contains(QLatin1String("%1")) ? text.arg(value) : text;
}

}  // namespace utils
