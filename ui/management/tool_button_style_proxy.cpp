/*
 * Splits a caption into words, fills the first line with as many as fit and elides the rest into
 * the second, then lets the base style draw the result with word wrap, top-aligned and centred.
 */
#include "ui/management/tool_button_style_proxy.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>

QString QtTooButtonStyleProxy::fitCaption(const QString& text, const QFontMetrics& metrics, int width) {
  const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  QString lineOne;
  int i = 0;
  for (; i < words.size(); ++i) {
    const QString candidate = lineOne.isEmpty() ? words[i] : lineOne + QLatin1Char(' ') + words[i];
    // The first word that does not fit starts line two. If that is the very first word, line one
    // stays empty and the result begins with a blank.
    if (metrics.horizontalAdvance(candidate) > width) break;
    lineOne = candidate;
  }
  const QString lineTwo = metrics.elidedText(words.mid(i).join(QLatin1Char(' ')), Qt::ElideRight, width);
  return lineOne + QLatin1Char(' ') + lineTwo;
}

void QtTooButtonStyleProxy::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal,
                                         bool enabled, const QString& text, QPalette::ColorRole textRole) const {
  const QString fitted = fitCaption(text, painter->fontMetrics(), rect.width());
  QProxyStyle::drawItemText(painter, rect, flags | Qt::TextWordWrap | Qt::AlignTop | Qt::AlignHCenter, pal, enabled,
                            fitted, textRole);
}
