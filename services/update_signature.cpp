/*
 * Ties an update to an Ed25519 key in two separate calls. Verify checks the package file against
 * its signature; RepositoryMatchesPackage compares the unpacked folder with that package. The
 * signature therefore vouches for the folder only when both return true for the same package.
 * Neither changes a file.
 */
#include "services/update_signature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <memory>

namespace UpdateSignature {

namespace {

constexpr int kSignatureBytes = 64;

// Returns false in every case, so a check can set its reason and leave in one statement; why may
// be null.
bool fail(QString* why, const QString& text) {
  if (why) *why = text;
  return false;
}

bool readWhole(const QString& path, QByteArray* bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  *bytes = file.readAll();
  // readAll has no failure result of its own: a read error only yields fewer bytes, so the file's
  // error state decides.
  return file.error() == QFileDevice::NoError;
}

}  // namespace

// cleanPath drops a trailing slash: "/a/repo/" gives "/a/repo.zip", not "/a/repo/.zip".
QString PackageOf(const QString& repository) { return QDir::cleanPath(repository) + QStringLiteral(".zip"); }

QString SignatureOf(const QString& package) { return package + QStringLiteral(".sig"); }

bool Verify(const QString& package, const QString& signature, const QByteArray& publicKeyPem, QString* why) {
  QByteArray sig;
  if (!QFileInfo(signature).isFile() || !readWhole(signature, &sig)) return fail(why, QStringLiteral("it has no signature"));
  if (sig.size() != kSignatureBytes) return fail(why, QStringLiteral("its signature is not an Ed25519 signature"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size()), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  // A PEM public key of another type, RSA for instance, parses as well, so the type is tested
  // separately.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    return fail(why, QStringLiteral("the update key of the settings is no Ed25519 public key"));
  }
  QByteArray data;
  if (!readWhole(package, &data)) return fail(why, QStringLiteral("the package cannot be read"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes the message itself and fixes its own hash, hence the null digest type and the
  // single call over the whole package held in memory.
  const bool good =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.constData()), static_cast<size_t>(sig.size()),
                       reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size())) == 1;
  if (!good) return fail(why, QStringLiteral("its signature does not verify with the update key"));
  return true;
}

// Works in two passes: each packaged file must exist in the repository with the same bytes, then a
// walk through the repository must meet no file outside the collected set.
bool RepositoryMatchesPackage(const QString& repository, const QString& package, QString* why) {
  QuaZip zip(package);
  if (!zip.open(QuaZip::mdUnzip)) return fail(why, QStringLiteral("the package cannot be read"));
  QSet<QString> packaged;
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
    const QString name = zip.getCurrentFileName();
    if (name.endsWith(QLatin1Char('/'))) continue;  // a folder
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly)) return fail(why, QStringLiteral("the package cannot be read: ") + name);
    const QByteArray expected = entry.readAll();
    entry.close();
    QByteArray actual;
    if (!readWhole(repository + QLatin1Char('/') + name, &actual) || actual != expected) {
      return fail(why, QStringLiteral("the repository differs from the package: ") + name);
    }
    // Cleaned to the form the walk below produces, so an entry "./a//b" matches the relative path
    // "a/b".
    packaged.insert(QDir::cleanPath(name));
  }
  // Hidden and system files are listed too; without these filters such an extra file would go
  // unnoticed.
  QDirIterator it(repository, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString relative = QDir(repository).relativeFilePath(it.next());
    if (!packaged.contains(relative)) return fail(why, QStringLiteral("the repository holds more than the package: ") + relative);
  }
  return true;
}

}  // namespace UpdateSignature
