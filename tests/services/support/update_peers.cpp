/*
 * Gives update tests real and scripted peers on the loopback address, along with the keys,
 * archives and settings they work on. Certificates and signatures come from the openssl program;
 * MakeTestPki leaves server.pem and server.key in its folder, ready for HttpsFileServer. The two
 * peers that run as processes need a successful start() before their ports mean anything, while
 * ScriptedHttpServer listens from its constructor and answers through the Qt event loop. Functions
 * that return a QString as their outcome use an empty text for success and the reason otherwise.
 * Waiting goes through WaitFor, which keeps events flowing in the calling thread.
 */
#include "services/support/update_peers.h"

#include "appcore/app_settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace updatetest {

namespace {
// The longest a peer program may take to start and listen: seconds on a loaded machine, so a
// bound far from that.
constexpr int kPeerStartMs = 60000;
}  // namespace

// Tests the condition before the clock, so one that already holds succeeds even with a timeout of
// 0. The limit is approximate: an event handler or the sleep can run past it.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    // Sockets and processes owned by this thread make progress only when its events are handled; a
    // plain sleep would leave the condition waiting for signals that never arrive.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is pending, so the pause keeps the loop from
    // using a whole core.
    QThread::msleep(5);
  }
  return true;
}

// Returns 0 for every failure, which is no valid port, and then fills error, which must not be
// null. A line "8080" gives 8080; "0", "70000" and "abc" give 0.
quint16 ReadPortLine(QProcess& process, QString* error) {
  if (!process.waitForStarted(kPeerStartMs)) {
    *error = process.program() + " did not start: " + process.errorString();
    return 0;
  }
  // The end of the process also stops the wait, so a peer that fails early is reported at once and
  // not after the full minute.
  WaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, kPeerStartMs);
  // Asks for the line again instead of the state, because a program may print its port and exit
  // before this point.
  if (!process.canReadLine()) {
    *error = process.program() + " printed no port: " + QString::fromLocal8Bit(process.readAll() +
                                                                                 process.readAllStandardError());
    return 0;
  }
  const QByteArray line = process.readLine().trimmed();
  bool ok = false;
  const uint port = line.toUInt(&ok);
  if (!ok || port == 0 || port > 65535) {
    *error = process.program() + " printed no port: " + QString::fromLocal8Bit(line);
    return 0;
  }
  return static_cast<quint16>(port);
}

// A file that cannot be opened and an empty one give the same result.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& data) {
  // Creates missing parent folders, so callers may name a path in a folder that does not exist
  // yet.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QString Sha256Hex(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}


// The length counts bytes, not characters, and the empty line separates the head from the body.
QByteArray HttpAnswer(const QByteArray& body) {
  return "HTTP/1.0 200 ok\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Lists files and folders, hidden ones included, relative to the given folder. A missing folder
// gives an empty list, as an empty one does.
QStringList Tree(const QString& folder) {
  QStringList entries;
  if (!QFileInfo(folder).isDir()) return entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
  // The iterator promises no order, so two lists can be compared only after sorting.
  entries.sort();
  return entries;
}

QString MissingPeer(const QString& program) {
  if (!QStandardPaths::findExecutable(program).isEmpty()) return QString();
  // A second look in fixed folders, since /usr/sbin is often not on an ordinary user's PATH.
  // tinyproxyPath searches the same places, so both agree on what is installed.
  if (!QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}).isEmpty()) {
    return QString();
  }
  return program + QStringLiteral(" is not installed (scripts/install-deps.sh installs it)");
}

namespace {

QString tinyproxyPath() {
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
  if (!onPath.isEmpty()) return onPath;
  return QStandardPaths::findExecutable(QStringLiteral("tinyproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

// Runs openssl with the arguments in the folder; empty on success, else its output.
QString openssl(const QString& folder, const QStringList& arguments) {
  QProcess p;
  p.setWorkingDirectory(folder);
  // openssl writes its complaints to standard error; merging the channels puts them into the text
  // returned on failure.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"), arguments);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    // Both texts go in with one arg call, so a percent sign in the arguments is not taken for the
    // second marker.
    return QStringLiteral("openssl %1: %2").arg(arguments.join(' '), QString::fromLocal8Bit(p.readAll()));
  }
  return QString();
}

// Port 0 lets the system choose. The probe closes on return, so the port is free but not reserved;
// Tinyproxy::start allows for that with its retries.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

bool accepts(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  const bool up = socket.waitForConnected(200);
  socket.abort();
  return up;
}

}  // namespace

// Makes an authority, a server key with a request, and a server certificate signed by that
// authority. The file names are relative because openssl runs inside the folder, which must exist.
QString MakeTestPki(const QString& folder, const QStringList& hostNames) {
  // Without -nodes openssl would ask for a pass phrase for each new key.
  const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  QString error = openssl(folder, QStringList{"req", "-x509"} + ec +
                                      QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                                  "/CN=Updater Test Authority", "-addext",
                                                  "basicConstraints=critical,CA:TRUE", "-addext",
                                                  "keyUsage=critical,keyCertSign,cRLSign"});
  if (!error.isEmpty()) return error;
  error = openssl(folder, QStringList{"req"} + ec +
                              QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  if (!error.isEmpty()) return error;
  QByteArray names;
  for (const QString& name : hostNames) names += ",DNS:" + name.toUtf8();
  if (!WriteFile(folder + "/server.ext",
                 "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1" + names +
                     "\nextendedKeyUsage=serverAuth\n")) {
    return QStringLiteral("cannot write server.ext");
  }
  return openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                          "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

// Returns the public key as PEM text and leaves the private one in the folder for Sign. The folder
// should be an absolute path: openssl runs inside it and would look up a relative one from there.
QByteArray MakeSigningKey(const QString& folder, const QString& name, QString* error) {
  const QString key = folder + "/" + name + ".key";
  QString why = openssl(folder, {"genpkey", "-algorithm", "ed25519", "-out", key});
  if (why.isEmpty()) why = openssl(folder, {"pkey", "-in", key, "-pubout", "-out", folder + "/" + name + ".pub"});
  if (!why.isEmpty()) {
    if (error) *error = why;
    return QByteArray();
  }
  return ReadFile(folder + "/" + name + ".pub");
}

QByteArray Sign(const QString& folder, const QString& name, const QByteArray& data, QString* error) {
  const QString in = folder + "/to-sign.bin";
  const QString out = folder + "/signature.bin";
  // Removes the previous signature, so an old result cannot be read as the new one.
  QFile::remove(out);
  WriteFile(in, data);
  // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. The key is
  // the one MakeSigningKey wrote under the same name.
  const QString why =
      openssl(folder, {"pkeyutl", "-sign", "-rawin", "-inkey", folder + "/" + name + ".key", "-in", in, "-out", out});
  if (!why.isEmpty()) {
    if (error) *error = why;
    return QByteArray();
  }
  return ReadFile(out);
}

QByteArray JsonText(const QByteArray& text) {
  QByteArray escaped = text;
  // Backslashes go first; otherwise those added before quotes and line breaks would be doubled.
  // The text a"b becomes a\"b between quotes. Other control characters pass unchanged.
  escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
  return "\"" + escaped + "\"";
}

// Each value is inserted as raw JSON, so a text has to come through JsonText while 5 or true can
// be given directly. The key "a" with 5 gives {"a": {"value": 5}}.
void UseSettings(const QString& path, const QList<QPair<QString, QByteArray>>& values) {
  QByteArray json = "{";
  for (int i = 0; i < values.size(); ++i) {
    if (i) json += ",";
    json += "\"" + values.at(i).first.toUtf8() + "\": {\"value\": " + values.at(i).second + "}";
  }
  json += "}";
  WriteFile(path, json);
  // The file is written and the variable set before Reload, so that the reload meets the new
  // settings. The variable stays set for the process afterwards.
  qputenv("CORE_SETTINGS_FILE", QFile::encodeName(path));
  AppSettings::Reload();
}

// ---- openssl s_server -HTTP -------------------------------------------------------------------

HttpsFileServer::HttpsFileServer(const QString& root, const QString& cert, const QString& key)
    : root_(root), cert_(cert), key_(key) {}

HttpsFileServer::~HttpsFileServer() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    // Waits for the end, so that the QProcess member is not destroyed while its program still
    // runs.
    process_.waitForFinished(5000);
  }
}

QString HttpsFileServer::start() {
  // With -HTTP, s_server serves files relative to its working folder. Relative certificate and key
  // paths would be looked up from there too.
  process_.setWorkingDirectory(root_);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // Its standard input stays open: s_server ends when its console does.
  process_.start(QStringLiteral("openssl"), {"s_server", "-accept", "127.0.0.1:0", "-HTTP", "-cert", cert_, "-key", key_});
  if (!process_.waitForStarted(kPeerStartMs)) return QStringLiteral("openssl s_server did not start");
  QByteArray output;
  const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:([0-9]+)"));
  const bool up = WaitFor(
      [&] {
        // Output arrives in pieces, so it is collected and the whole text searched each time; it
        // also serves as the error message.
        output += process_.readAll();
        const QRegularExpressionMatch m = accept.match(QString::fromLatin1(output));
        if (m.hasMatch()) port_ = static_cast<quint16>(m.captured(1).toUInt());
        return port_ != 0 || process_.state() == QProcess::NotRunning;
      },
      kPeerStartMs);
  if (!up || port_ == 0) return QStringLiteral("openssl s_server gave no port: ") + QString::fromLocal8Bit(output);
  return QString();
}

QString HttpsFileServer::url(const QString& file) const {
  // The port goes in first, so a percent sign in the file name is not taken for a marker.
  return QStringLiteral("https://127.0.0.1:%1/%2").arg(port_).arg(file);
}

// ---- tinyproxy ----------------------------------------------------------------------------------

Tinyproxy::Tinyproxy(const QString& folder) : folder_(folder) {}

Tinyproxy::~Tinyproxy() {
  if (process_.state() != QProcess::NotRunning) {
    // Asks the proxy to end by itself first and kills it only if it is still there after five
    // seconds.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
}

QString Tinyproxy::start() {
  const QString program = tinyproxyPath();
  if (program.isEmpty()) return MissingPeer(QStringLiteral("tinyproxy"));
  QDir().mkpath(folder_);
  // The port is picked free and handed over; another process may take it meanwhile, so a
  // start that never listens is tried again on another port.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const quint16 port = freePort();
    // Without ConnectPort lines every port may be tunnelled to.
    const QByteArray conf = "Port " + QByteArray::number(port) +
                            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                            "LogLevel Info\nLogFile \"" +
                            QFile::encodeName(folder_) + "/tinyproxy.log\"\nPidFile \"" + QFile::encodeName(folder_) +
                            "/tinyproxy.pid\"\n";
    WriteFile(folder_ + "/tinyproxy.conf", conf);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The -d option keeps tinyproxy in the foreground; as a daemon it would leave this process and
    // could be neither watched nor stopped through it.
    process_.start(program, {"-d", "-c", folder_ + "/tinyproxy.conf"});
    if (!process_.waitForStarted(kPeerStartMs)) return QStringLiteral("tinyproxy did not start");
    // WaitFor also succeeds when the process has ended, and a foreign program on the port could
    // accept the connection, so the process must still be running as well.
    if (WaitFor([&] { return accepts(port) || process_.state() == QProcess::NotRunning; }, kPeerStartMs) &&
        process_.state() == QProcess::Running) {
      port_ = port;
    } else {
      process_.kill();
      // The same QProcess starts the next attempt, which it refuses while the previous program is
      // running.
      process_.waitForFinished(5000);
    }
  }
  if (port_ == 0) return QStringLiteral("tinyproxy did not listen: ") + QString::fromLocal8Bit(process_.readAll());
  return QString();
}

QString Tinyproxy::log() const { return QString::fromLocal8Bit(ReadFile(folder_ + "/tinyproxy.log")); }

// ---- scripted plain HTTP ------------------------------------------------------------------------

ScriptedHttpServer::ScriptedHttpServer(Mode mode, const QByteArray& body) : mode_(mode), body_(body) {
  connect(this, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
  listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
}

void ScriptedHttpServer::accept() {
  // One signal may stand for several waiting connections, so the loop takes them all.
  while (QTcpSocket* socket = nextPendingConnection()) {
    ++connections_;
    socket->setParent(this);
    held_ << socket;
    // The connection is counted and held open but gets no answer, which leaves the client to its
    // own timeout.
    if (mode_ == Mode::Silent) continue;
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            QByteArray::number(body_.size()) + "\r\n\r\n";
    // Answer once the request has arrived, so the client has sent it whole.
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
      socket->readAll();
      // A request may arrive in several parts, each with its own signal; the mark keeps the answer
      // from being sent twice.
      if (socket->property("answered").toBool()) return;
      socket->setProperty("answered", true);
      socket->write(head);
      // Outside Answer mode only a quarter of the promised body follows and the connection stays
      // open: 250 of 1000 bytes, or 1 of 3, where the division alone would give 0.
      socket->write(mode_ == Mode::Answer ? body_ : body_.left(qMax(1, body_.size() / 4)));
    });
  }
}

// ---- zip archives -------------------------------------------------------------------------------

bool WriteZip(const QString& path, const QList<ZipEntry>& entries) {
  QFile::remove(path);
  QuaZip zip(path);
  if (!zip.open(QuaZip::mdCreate)) return false;
  for (const ZipEntry& e : entries) {
    QuaZipNewInfo info(e.name);
    // Zero leaves the attributes QuaZip chose; another value replaces them whole.
    if (e.externalAttr) info.externalAttr = e.externalAttr;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info)) return false;
    if (file.write(e.data) != e.data.size()) return false;
    file.close();
    // Closing the entry writes out its remaining data, so an error can still turn up after write
    // succeeded.
    if (file.getZipError() != 0) return false;
  }
  zip.close();
  // The archive's directory is written by close, so only now is it known whether the file is
  // complete.
  return zip.getZipError() == 0;
}

// ---- the fake maintenance tool ------------------------------------------------------------------

bool WriteFakeTool(const QString& folder, const QString& prefix) {
  const QString path = folder + "/" + prefix + "MaintenanceTool";
  // The script writes its working folder and then one argument per line beside itself. The rename
  // at the end means a waiting test finds either no new record or a complete one; a later run
  // replaces it.
  const QByteArray script =
      "#!/bin/sh\n"
      "out=\"$(dirname \"$0\")/calls\"\n"
      "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.part\" && mv \"$out.part\" \"$out\"\n";
  if (!WriteFile(path, script)) return false;
  return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The first line is the tool's working folder, the others its arguments. An empty list means that
// no call has been recorded.
QStringList FakeToolCalls(const QString& folder) {
  const QByteArray text = ReadFile(folder + "/calls");
  if (text.isEmpty()) return {};
  QStringList lines = QString::fromUtf8(text).split('\n');
  // The final line break yields one empty piece: "/tmp\n--x\n" splits into three, and two remain.
  // Only one is removed, so an empty last argument survives.
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace updatetest
