/*
 * Looks up both signatures in the meta-objects and calls QObject::connect only when both are
 * found, so a missing one ends in a quiet false.
 */
#include "ui/challenges/signature_connect.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

namespace {

// SIGNAL() and SLOT() put a code before the signature: '2' a signal, '1' a slot, '0' a method.
bool declares(const QObject* object, const char* coded, bool mustBeSignal) {
  if (!object || !coded || !*coded) return false;
  // The code digit is skipped and the rest normalised, the form the meta-object is searched by:
  // "2done( const QString& )" becomes "done(QString)".
  const QByteArray signature = QMetaObject::normalizedSignature(coded + 1);
  const QMetaObject* meta = object->metaObject();
  if (mustBeSignal || coded[0] == '2') return meta->indexOfSignal(signature.constData()) >= 0;
  return meta->indexOfMethod(signature.constData()) >= 0;
}

}  // namespace

bool ConnectIfDeclared(const QObject* sender, const char* signal, const QObject* receiver, const char* method,
                       Qt::ConnectionType type) {
  if (!declares(sender, signal, true) || !declares(receiver, method, false)) return false;
  QObject::connect(sender, signal, receiver, method, type);
  return true;
}
