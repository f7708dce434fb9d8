// The style of a dashboard button: its caption is fitted into two lines of the label's
// rectangle, the second elided, whatever line breaks the caption carried.
#pragma once

#include <QProxyStyle>

class QtTooButtonStyleProxy : public QProxyStyle {
 public:
  QtTooButtonStyleProxy() = default;
  ~QtTooButtonStyleProxy() override = default;

  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal, bool enabled,
                    const QString& text, QPalette::ColorRole textRole = QPalette::NoRole) const override;

  // The two lines, joined by one blank, that drawItemText hands on.
  static QString fitCaption(const QString& text, const QFontMetrics& metrics, int width);
};
