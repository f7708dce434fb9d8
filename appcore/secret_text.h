// A holder for one secret text (a password). It keeps its own copy of the characters, never
// shared with a QString, so that it can wipe them: when the text is replaced, cleared or the
// holder is destroyed. Getters hand out a fresh QString; the caller wipes that copy when done.
// (platform/secret_text.h holds byte strings for the platform layer; the two names differ so
// that both classes can live in one program.)
#pragma once

#include <QString>

#include <vector>

class SecretQString {
 public:
  SecretQString() = default;
  ~SecretQString();
  SecretQString(const SecretQString&) = delete;
  SecretQString& operator=(const SecretQString&) = delete;

  void set(const QString& text);  // wipes the previous text first
  QString get() const;
  void clear();
  bool isEmpty() const { return units_.empty(); }

  // Overwrites the characters of a QString the caller owns (detached first, so no other copy
  // is touched) and empties it.
  static void wipe(QString& text);

 private:
  std::vector<char16_t> units_;
};
