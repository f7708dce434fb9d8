// Peers of the updater's tests, all on loopback with ephemeral ports in temporary folders: a test
// certificate authority and a server certificate made with the openssl command line, an HTTPS
// server of prepared answers (`openssl s_server -HTTP`), a tinyproxy instance, a scripted plain HTTP server
// (silent, stalling or answering), zip archives with chosen entries, a settings file that
// shortens the time limits, and a fake maintenance tool that records how it was started.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace updatetest {

// Polls the condition, keeping the event loop running, until it holds or the time runs out.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// The port a started peer program prints on its first line of output: waits, with the event loop
// running, for the whole line (or the program's end); 0 with *error when it printed none.
quint16 ReadPortLine(QProcess& process, QString* error);

QByteArray ReadFile(const QString& path);
bool WriteFile(const QString& path, const QByteArray& data);
QString Sha256Hex(const QByteArray& data);
// A whole HTTP answer with status 200, its length and the body.
QByteArray HttpAnswer(const QByteArray& body);
// Every file and folder below the folder, relative, sorted ("" when it does not exist).
QStringList Tree(const QString& folder);

// A peer program that the tests need; empty when it is on PATH, else the reason.
QString MissingPeer(const QString& program);

// Writes ca.pem (the test authority), server.pem and server.key (for 127.0.0.1 and the host
// names, signed by it) into the folder. Empty on success, else the error.
QString MakeTestPki(const QString& folder, const QStringList& hostNames = {});

// An Ed25519 key pair of the test made with the openssl command line: its private key in
// <folder>/<name>.key; the public key's PEM text, or empty with *error.
QByteArray MakeSigningKey(const QString& folder, const QString& name, QString* error);
// The detached signature (64 bytes) of data by the key <folder>/<name>.key, made by openssl;
// empty with *error.
QByteArray Sign(const QString& folder, const QString& name, const QByteArray& data, QString* error);
// A PEM text as the JSON string of a settings value.
QByteArray JsonText(const QByteArray& text);

// Writes a settings override file (CORE_SETTINGS_FILE) with the given values (JSON texts by key)
// and reloads the application settings from it.
void UseSettings(const QString& path, const QList<QPair<QString, QByteArray>>& values);

// openssl s_server -HTTP answering each GET with a file of the folder that holds a whole HTTP
// answer (see HttpAnswer). Its -WWW form sends bodies without a length, ended by the TLS
// close_notify, and Qt 5.15 never finishes such a reply; real update servers send the length.
class HttpsFileServer {
 public:
  HttpsFileServer(const QString& root, const QString& cert, const QString& key);
  ~HttpsFileServer();
  HttpsFileServer(const HttpsFileServer&) = delete;
  HttpsFileServer& operator=(const HttpsFileServer&) = delete;
  // Empty on success, else why it did not start.
  QString start();
  quint16 port() const { return port_; }
  QString url(const QString& file) const;

 private:
  QString root_, cert_, key_;
  QProcess process_;
  quint16 port_ = 0;
};

// tinyproxy on a loopback port of its own; its log shows what went through it.
class Tinyproxy {
 public:
  explicit Tinyproxy(const QString& folder);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  QString start();
  quint16 port() const { return port_; }
  QString log() const;

 private:
  QString folder_;
  QProcess process_;
  quint16 port_ = 0;
};

// A plain HTTP server on loopback that answers every connection the same way: with the whole
// answer, with only its first bytes and then nothing (a stall), or not at all (silence).
// It counts the connections it accepted.
class ScriptedHttpServer : public QTcpServer {
 public:
  enum class Mode { Answer, Stall, Silent };
  ScriptedHttpServer(Mode mode, const QByteArray& body);
  quint16 port() const { return serverPort(); }
  QString url(const QString& path) const;
  int connections() const { return connections_; }

 private:
  void accept();
  Mode mode_;
  QByteArray body_;
  int connections_ = 0;
  QList<QTcpSocket*> held_;
};

// One entry of a zip archive: a name, its data and the external attributes (the Unix mode in
// the high half; 0 leaves the library's default).
struct ZipEntry {
  QString name;
  QByteArray data;
  quint32 externalAttr = 0;
};
bool WriteZip(const QString& path, const QList<ZipEntry>& entries);
constexpr quint32 kSymlinkAttr = 0120777u << 16;
constexpr quint32 kFileAttr = 0100644u << 16;

// A fake maintenance tool at folder/<prefix>MaintenanceTool: a script that writes its working
// folder and then each argument on a line of folder/calls.
bool WriteFakeTool(const QString& folder, const QString& prefix);
// The lines the fake tool wrote; empty until it ran.
QStringList FakeToolCalls(const QString& folder);

}  // namespace updatetest
