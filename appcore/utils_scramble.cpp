/*
 * Scrambles stored text reversibly without a key by swapping the two halves of each byte, then
 * writes it as Base64. Swapping twice restores the byte, so both directions share the helpers, and
 * the leading prefix tells Unscramble which form to read.
 */
#include "appcore/utils.h"

#include <QByteArray>

namespace utils {

// '~' is outside the Base64 alphabet, so no text of the long-standing form starts with it.
const QLatin1String kScrambleExtendedPrefix("~");

namespace {

// 0x41 becomes 0x14; only 0 gives 0.
inline unsigned char swapNibbles(unsigned char b) {
  return static_cast<unsigned char>(((b << 4) & 0xFF) | (b >> 4));
}

// The long-standing form keeps characters 1..255 only: it cuts the text at anything else.
bool fitsLongStandingForm(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() == 0 || c.unicode() > 255) return false;
  }
  return true;
}

QString swapCharacters(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const ushort u = c.unicode();
    const unsigned char b = u <= 255 ? static_cast<unsigned char>(u) : 0;
    out.append(QChar(swapNibbles(b)));
  }
  return out;
}

QByteArray beforeFirstZero(QByteArray bytes) {
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return bytes;
}

}  // namespace

QString Scramble(QString& text) {
  text = text.trimmed();
  if (text.isEmpty()) return QString();
  if (fitsLongStandingForm(text)) {
    // "A" (0x41) becomes character 0x14 and is stored as "FA==".
    return QString::fromLatin1(beforeFirstZero(swapCharacters(text).toUtf8()).toBase64());
  }
  // The euro sign is E2 82 AC in UTF-8, 2E 28 CA after the swap, and is stored as "~LijK".
  QByteArray bytes = text.toUtf8();
  for (char& b : bytes) b = static_cast<char>(swapNibbles(static_cast<unsigned char>(b)));
  return kScrambleExtendedPrefix + QString::fromLatin1(bytes.toBase64());
}

QString Unscramble(QString& text) {
  text = text.trimmed();
  if (text.isEmpty()) return QString();
  if (text.startsWith(kScrambleExtendedPrefix)) {
    QByteArray bytes = QByteArray::fromBase64(text.mid(kScrambleExtendedPrefix.size()).toLatin1());
    for (char& b : bytes) b = static_cast<char>(swapNibbles(static_cast<unsigned char>(b)));
    return QString::fromUtf8(bytes.constData(), bytes.size());  // zero bytes included
  }
  // UTF-8 is decoded before the swap because this form swapped characters, not encoded bytes.
  const QString swapped = QString::fromUtf8(beforeFirstZero(QByteArray::fromBase64(text.toLatin1())));
  return swapCharacters(swapped);
}

}  // namespace utils
