// A resource string: a fixed identifier and a text that starts as the built-in default. Every
// live resource string is registered by identifier, so that the resource-string file beside the
// executable can replace any of them at start-up without rebuilding the program.
#pragma once

#include <QMap>
#include <QString>

class ZvResStr {
 public:
  ZvResStr(int id, const char* defaultText);  // the default is UTF-8
  ZvResStr(int id, const QString& defaultText);
  ~ZvResStr();
  ZvResStr(const ZvResStr&) = delete;
  ZvResStr& operator=(const ZvResStr&) = delete;

  // The current text (through the translation lookup; no translator is installed, so it comes
  // back unchanged).
  QString text() const;
  void setText(const QString& text);
  int identifier() const { return id; }

  // Replaces the text of the resource string with the identifier. For identifier 1 only, every
  // backslash-n pair becomes a line feed. False when no resource string has the identifier.
  static bool setResourceText(int id, QString text);

  // Reads the resource-string file (lines "ID WORD TEXT", "#" comments; see the .cpp). The file
  // is read only when it belongs to root or to the running user and nobody else may write it.
  // False when it cannot be opened or is refused; true otherwise, whatever its lines held.
  // A link is never followed.
  static bool loadResourceStringsFromFile(QString path);
  // The same for the file name inside the open folder dirfd.
  static bool loadResourceStringsFromFile(int dirfd, QString name);

  static QMap<int, ZvResStr*>* ZvResStrs;  // created with the first, deleted with the last
  static int totalZvResStrs;

 private:
  // Reads the open file fd (closed at the end); path names it in the log.
  static bool loadResourceStrings(int fd, const QString& path);
  void registerSelf();

  const int id;
  QString m_text;
};
