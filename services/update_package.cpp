/*
 * Checks an archive in two independent ways: its bytes against a SHA-256 digest, and its entry
 * list against rules on names and file types. DigestFromHex turns malformed text into an empty
 * array, which FileMatchesDigest refuses, so such a digest matches no file. ScanEntries reads only
 * the listing.
 */
#include "services/update_package.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/crypto.h>

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

namespace UpdatePackage {

QByteArray DigestFromHex(const QString& hex) {
  const QString text = hex.trimmed();
  if (text.size() != 64) return QByteArray();
  for (const QChar c : text) {
    // QByteArray::fromHex skips characters that are no hex digits instead of failing, so each one
    // is checked here.
    const ushort u = c.unicode();
    const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (!hex) return QByteArray();
  }
  return QByteArray::fromHex(text.toLatin1());
}

bool FileMatchesDigest(const QString& path, const QByteArray& digest) {
  if (digest.size() != 32) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return false;
  const QByteArray actual = hash.result();
  return actual.size() == digest.size() && CRYPTO_memcmp(actual.constData(), digest.constData(), 32) == 0;
}

namespace {

bool unsafeName(const QString& name) {
  if (name.startsWith(QLatin1Char('/'))) return true;
  // Only a whole segment counts: "a/../b" is refused, "a..b/c" is not.
  return name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// The Unix file type in the high half of the external attributes: unset (archives made
// elsewhere), a plain file or a folder are unpacked as such; a link, device, pipe or socket is not.
bool unsafeKind(quint32 externalAttr) {
  // Mode 0100644 gives 0100000, a plain file; a link's 0120777 gives 0120000 and is refused.
  const quint32 type = (externalAttr >> 16) & 0170000u;
  return type != 0 && type != 0100000u && type != 0040000u;
}

}  // namespace

EntryScan ScanEntries(const QString& zipPath, QString* entry) {
  QuaZip zip(zipPath);
  if (!zip.open(QuaZip::mdUnzip)) return EntryScan::Unreadable;
  const QList<QuaZipFileInfo64> entries = zip.getFileInfoList64();
  // Read before close(), which records its own result in the same error state.
  const bool listed = zip.getZipError() == 0;
  zip.close();
  if (!listed) return EntryScan::Unreadable;
  for (const QuaZipFileInfo64& info : entries) {
    if (unsafeName(info.name) || unsafeKind(info.externalAttr) || info.isSymbolicLink()) {
      if (entry) *entry = info.name;
      return EntryScan::Unsafe;
    }
  }
  return EntryScan::Safe;
}

}  // namespace UpdatePackage
