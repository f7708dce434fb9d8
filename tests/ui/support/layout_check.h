// What a person looking at a window would call wrong in its layout, found on its widgets (never
// on pixels): a widget reaching beyond the widget that holds it (cut off), two widgets of one
// layout on top of each other, a text larger than its label or button, a field's hint that no
// longer fits, a window that does not fit its screen's free area. Each problem names the widget
// by the object names of its ancestors ("AppWidget/fraSidePanel/btnAboutUs").
//
// Widgets Qt builds inside its own compound widgets (the parts of a combo box, a scroll area, a
// text view, a web view) are left to Qt; what scrolls is not cut off.
#pragma once

#include "ui/challenges/custom_line_edit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace layoutcheck {

// The widget's place among its ancestors, by object name (class name where it has none).
inline QString PathOf(const QWidget* widget) {
  QStringList parts;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    parts.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    if (w->isWindow()) break;
  }
  return parts.join('/');
}

// A rectangle as a problem names it: "x,y wxh".
inline QString Shown(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Widgets whose inside belongs to Qt: their children are not looked at (a line edit of a combo
// box is, for its hint).
inline bool IsCompound(const QWidget* w) {
  return qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QTabBar*>(w) || qobject_cast<const QScrollBar*>(w) ||
         w->inherits("QWebEngineView") || w->inherits("QProgressBar") || w->inherits("QCalendarWidget");
}

inline int TextLinesWidth(const QFontMetrics& metrics, const QString& text) {
  int width = 0;
  for (const QString& line : text.split('\n')) width = qMax(width, metrics.horizontalAdvance(line));
  return width;
}

// The text of a button that is not shown whole.
inline QString ButtonTextProblem(const QAbstractButton* button) {
  const QString text = button->text();
  if (text.isEmpty()) return QString();
  const QFontMetrics metrics = button->fontMetrics();
  const int lines = text.count('\n') + 1;
  const int textWidth = TextLinesWidth(metrics, text);
  const int textHeight = lines * metrics.height();
  const bool hasIcon = !button->icon().isNull();
  int needWidth = textWidth;
  int needHeight = textHeight;
  if (auto* tool = qobject_cast<const QToolButton*>(button)) {
    if (hasIcon && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon) {
      needWidth = qMax(textWidth, tool->iconSize().width());
      needHeight = textHeight + tool->iconSize().height();
    } else if (hasIcon && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
      needWidth = textWidth + tool->iconSize().width();
      needHeight = qMax(textHeight, tool->iconSize().height());
    }
  } else if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
    needWidth = textWidth + 16;  // the indicator
  } else if (hasIcon) {
    needWidth = textWidth + button->iconSize().width();
    needHeight = qMax(textHeight, button->iconSize().height());
  }
  if (needWidth <= button->width() && needHeight <= button->height()) return QString();
  return QStringLiteral("text \"%1\" needs %2x%3, has %4x%5")
      .arg(text.simplified())
      .arg(needWidth)
      .arg(needHeight)
      .arg(button->width())
      .arg(button->height());
}

inline QString LabelTextProblem(const QLabel* label) {
  if (label->text().trimmed().isEmpty() || label->hasScaledContents()) return QString();
  if (label->wordWrap()) {
    const int needed = label->heightForWidth(label->width());
    if (needed <= label->height()) return QString();
    return QStringLiteral("text \"%1\" needs %2 high, has %3").arg(label->text().left(60)).arg(needed).arg(label->height());
  }
  const QSize needed = label->minimumSizeHint();
  if (needed.width() <= label->width() && needed.height() <= label->height()) return QString();
  return QStringLiteral("text \"%1\" needs %2x%3, has %4x%5")
      .arg(label->text().left(60))
      .arg(needed.width())
      .arg(needed.height())
      .arg(label->width())
      .arg(label->height());
}

// The hint of an empty field that paints its own: it must fit the field beside its icons.
inline QString HintProblem(const CustomLineEdit* edit) {
  if (!edit->text().isEmpty() || edit->placeHolderMsg().isEmpty()) return QString();
  int room = edit->contentsRect().width() - 4;
  for (const QToolButton* icon : edit->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (icon->isVisible()) room -= icon->width() + 2;
  }
  QFont font = edit->font();
  font.setCapitalization(QFont::MixedCase);
  const int needed = QFontMetrics(font).horizontalAdvance(edit->placeHolderMsg());
  if (needed <= room) return QString();
  return QStringLiteral("hint \"%1\" needs %2, has %3").arg(edit->placeHolderMsg()).arg(needed).arg(room);
}

// The widgets a layout places, its nested layouts included.
inline void LaidOut(const QLayout* layout, QList<QWidget*>& widgets) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      widgets << w;
    } else if (QLayout* inner = item->layout()) {
      LaidOut(inner, widgets);
    }
  }
}

inline void Walk(QWidget* widget, QStringList& problems, int tolerance) {
  const auto shown = [](const QWidget* w) { return w->isVisible() && !w->objectName().startsWith("qt_"); };
  if (auto* edit = dynamic_cast<CustomLineEdit*>(widget)) {
    const QString hint = HintProblem(edit);
    if (!hint.isEmpty()) problems << PathOf(widget) + ": " + hint;
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    if (auto* edit = dynamic_cast<CustomLineEdit*>(combo->lineEdit()); edit && edit->isVisible()) {
      Walk(edit, problems, tolerance);
    }
  }
  if (IsCompound(widget)) return;
  const QRect inside = widget->rect().adjusted(-tolerance, -tolerance, tolerance, tolerance);
  for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!shown(child) || child->isWindow()) continue;
    if (!inside.contains(child->geometry())) {
      problems << QStringLiteral("%1: cut off at %2 in %3").arg(PathOf(child), Shown(child->geometry()), Shown(widget->rect()));
    }
    if (auto* label = qobject_cast<QLabel*>(child)) {
      const QString text = LabelTextProblem(label);
      if (!text.isEmpty()) problems << PathOf(child) + ": " + text;
    } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
      const QString text = ButtonTextProblem(button);
      if (!text.isEmpty()) problems << PathOf(child) + ": " + text;
    }
    Walk(child, problems, tolerance);
  }
  if (const QLayout* layout = widget->layout()) {
    QList<QWidget*> placed;
    LaidOut(layout, placed);
    for (int i = 0; i < placed.size(); ++i) {
      if (!shown(placed[i])) continue;
      for (int j = i + 1; j < placed.size(); ++j) {
        if (!shown(placed[j])) continue;
        const QRect common = placed[i]->geometry().intersected(placed[j]->geometry());
        if (common.width() > tolerance && common.height() > tolerance) {
          problems << QStringLiteral("%1 overlaps %2").arg(PathOf(placed[i]), PathOf(placed[j]));
        }
      }
    }
  }
}

// Every problem of the window (or dialog) and what it shows; tolerance in pixels for borders
// drawn half outside.
inline QStringList Problems(QWidget* window, int tolerance = 1) {
  QStringList problems;
  if (!window || !window->isVisible()) return problems;
  Walk(window, problems, tolerance);
  if (QScreen* screen = window->isWindow() ? window->screen() : nullptr) {
    const QRect free = screen->availableGeometry();
    if (!free.contains(window->frameGeometry())) {
      problems << QStringLiteral("%1: window at %2 beyond the screen's free %3")
                      .arg(PathOf(window), Shown(window->frameGeometry()), Shown(free));
    }
  }
  return problems;
}

// Problems found where no test function can fail at once (a modal box looked at from a timer):
// kept until the next screen's check takes them.
inline QStringList& Pending() {
  static QStringList pending;
  return pending;
}
inline void Report(const QString& what, const QStringList& problems) {
  for (const QString& problem : problems) Pending() << what + ": " + problem;
}
inline QStringList TakeReported() {
  QStringList taken;
  taken.swap(Pending());
  return taken;
}

}  // namespace layoutcheck
