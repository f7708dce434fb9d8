// A holder for one secret text (a password). It keeps its own copy of the characters, never
// shared with a QString, so that it can wipe them: when the text is replaced, cleared or the
// holder is destroyed. Getters hand out a fresh QString; the caller wipes that copy when done.
#pragma once

#include <QString>

#include <vector>

class SecretText {
 public:
  SecretText() = default;
  ~SecretText();
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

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
