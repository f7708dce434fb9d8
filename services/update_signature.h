// The detached signature of an update package: the 64 bytes of an Ed25519 signature over the
// whole package file, made with the publisher's private key and checked with the update key of
// the settings ("update_public_key", a PEM public key). A package is installed only when its
// signature verifies: the updater checks it before it unpacks anything, the maintenance tool
// again before it copies anything, together with the unpacked repository against the package.
#pragma once

#include <QByteArray>
#include <QString>

namespace UpdateSignature {

// The package that the updater keeps beside the unpacked repository ("<repository>.zip"), and
// the signature beside the package ("<package>.sig").
QString PackageOf(const QString& repository);
QString SignatureOf(const QString& package);

// True when the signature file verifies the package file with the PEM public key; otherwise
// false with the reason (no signature, a signature of another key or of other bytes, no usable
// key).
bool Verify(const QString& package, const QString& signature, const QByteArray& publicKeyPem, QString* why);

// True when the repository holds exactly the files of the zip package, byte for byte (folders
// aside); otherwise false with the first difference.
bool RepositoryMatchesPackage(const QString& repository, const QString& package, QString* why);

}  // namespace UpdateSignature
