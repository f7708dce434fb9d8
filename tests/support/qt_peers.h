// Peer programs of the QtTest tests that scripts/install-deps.sh installs (xvfb-run, xdotool,
// squid, ...): the QtTest form of peers.h.
//
// A case that cannot run without such a peer skips through QORA_QSKIP_WITHOUT_PEER (or
// QORA_QSKIP_UNLESS_INSTALLED): CTest shows the program as skipped, and the test command
// (scripts/run-ctest.sh) fails on it, naming the peer (see missing_peers.h).
#pragma once

#include "tests/support/missing_peers.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

namespace qora_peers {

// Tells the test command that the current case had to skip for want of the peer.
inline void note_missing_in_case(const QString& peer, const QString& why) {
  const QMetaObject* meta = QTest::testObject() ? QTest::testObject()->metaObject() : nullptr;
  QString test = QString::fromLatin1(meta ? meta->className() : "?") + QLatin1String("::") +
                 QString::fromLatin1(QTest::currentTestFunction() ? QTest::currentTestFunction() : "?");
  if (QTest::currentDataTag()) test += QLatin1Char('(') + QString::fromUtf8(QTest::currentDataTag()) + QLatin1Char(')');
  record_missing(peer.toStdString(), test.toStdString(), why.toStdString());
}

}  // namespace qora_peers

// Skips the current case for want of an installed peer, and says so to the test command.
#define QORA_QSKIP_WITHOUT_PEER(peer, why)                                                                           \
  do {                                                                                                               \
    const QString qora_peer_why_ = (why);                                                                            \
    ::qora_peers::note_missing_in_case((peer), qora_peer_why_);                                                      \
    const QByteArray qora_peer_text_ =                                                                               \
        (QStringLiteral("needs ") + (peer) + QStringLiteral(", which cannot run here: ") + qora_peer_why_).toUtf8(); \
    QSKIP(qora_peer_text_.constData());                                                                              \
  } while (0)

// Skips the current case unless the program is on PATH.
#define QORA_QSKIP_UNLESS_INSTALLED(program)                                                 \
  do {                                                                                       \
    if (::qora_peers::find_program(program).empty())                                         \
      QORA_QSKIP_WITHOUT_PEER(QStringLiteral(program), QStringLiteral("not found on PATH")); \
  } while (0)
