// Conformance of a designer form with the table of its screen: each named object exists once
// under the form's root, is of the named class, keeps its size limits and text, and the tab
// chain walked with the Tab key visits the named widgets in order. Screens feed it their own
// tables (FormRow lists and tab chains).
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QStringList>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <vector>

namespace form {

struct ClassRule {
  QString name;
  std::function<bool(const QObject*)> matches;
};

// The object is a T. A class with a meta-object of its own must be exactly that class; one
// without (CustomLineEdit paints its own hint but adds no signals) is matched by type.
template <class T>
ClassRule Is(const char* name) {
  return {QString::fromLatin1(name), [name](const QObject* object) {
            if (!dynamic_cast<const T*>(object)) return false;
            if (qstrcmp(T::staticMetaObject.className(), name) == 0) return object->metaObject() == &T::staticMetaObject;
            return true;
          }};
}

// Size limits a row checks; -1 leaves a dimension unchecked.
struct SizeRule {
  int minWidth = -1;
  int minHeight = -1;
  int maxWidth = -1;
  int maxHeight = -1;
};
inline SizeRule Fixed(int width, int height) { return {width, height, width, height}; }
inline SizeRule FixedHeight(int height) { return {-1, height, -1, height}; }
inline SizeRule MaxWidth(int width) { return {-1, -1, width, -1}; }
inline SizeRule Limits(QSize minimum, QSize maximum) {
  return {minimum.width(), minimum.height(), maximum.width(), maximum.height()};
}

struct FormRow {
  const char* objectName;
  ClassRule type;
  SizeRule size = SizeRule();
  const char* text = nullptr;  // the "text" property (or the window title of the root)
};

inline QList<QObject*> named(QObject* root, const QString& name) {
  QList<QObject*> found = root->findChildren<QObject*>(name);
  if (root->objectName() == name) found.prepend(root);
  return found;
}

// Checks every row; a failure names the object and what differs.
inline void CheckForm(QWidget* root, const std::vector<FormRow>& rows) {
  for (const FormRow& row : rows) {
    const QString name = QString::fromLatin1(row.objectName);
    const QList<QObject*> found = named(root, name);
    QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("%1: %2 objects of that name").arg(name).arg(found.size())));
    QObject* object = found.first();
    QVERIFY2(row.type.matches(object), qPrintable(QStringLiteral("%1: a %2, expected %3")
                                                      .arg(name, object->metaObject()->className(), row.type.name)));
    if (auto* widget = qobject_cast<QWidget*>(object)) {
      const SizeRule& s = row.size;
      const QSize min = widget->minimumSize();
      const QSize max = widget->maximumSize();
      const QString limits = QStringLiteral("%1: min %2x%3 max %4x%5")
                                 .arg(name)
                                 .arg(min.width())
                                 .arg(min.height())
                                 .arg(max.width())
                                 .arg(max.height());
      QVERIFY2(s.minWidth < 0 || min.width() == s.minWidth, qPrintable(limits));
      QVERIFY2(s.minHeight < 0 || min.height() == s.minHeight, qPrintable(limits));
      QVERIFY2(s.maxWidth < 0 || max.width() == s.maxWidth, qPrintable(limits));
      QVERIFY2(s.maxHeight < 0 || max.height() == s.maxHeight, qPrintable(limits));
      if (row.text) {
        const QString text = widget == root ? widget->windowTitle() : widget->property("text").toString();
        QVERIFY2(text == QString::fromUtf8(row.text),
                 qPrintable(QStringLiteral("%1: text \"%2\", expected \"%3\"").arg(name, text, QString::fromUtf8(row.text))));
      }
    } else {
      QVERIFY2(qobject_cast<QLayout*>(object), qPrintable(name + QStringLiteral(": neither a widget nor a layout")));
    }
  }
}

// Shows the form with every widget of the chain visible and enabled, focuses the first and
// presses Tab; the focus must visit the chain in order.
inline void CheckTabOrder(QWidget* root, const QStringList& chain) {
  QVERIFY(!chain.isEmpty());
  for (const QString& name : chain) {
    auto* widget = root->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name + QStringLiteral(": missing")));
    for (QWidget* w = widget; w && w != root; w = w->parentWidget()) {
      w->setVisible(true);
      w->setEnabled(true);
    }
  }
  root->setEnabled(true);
  QWidget* window = root->window();
  window->show();
  QApplication::setActiveWindow(window);
  QVERIFY(QTest::qWaitForWindowActive(window));
  root->findChild<QWidget*>(chain.first())->setFocus(Qt::TabFocusReason);
  QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(), chain.first());
  for (int i = 1; i < chain.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const QString now = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    QVERIFY2(now == chain.at(i), qPrintable(QStringLiteral("Tab from %1 reached %2, expected %3")
                                                .arg(chain.at(i - 1), now, chain.at(i))));
  }
}

}  // namespace form
