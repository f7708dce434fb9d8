// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for the browser tests: fixed
// answers by path, attachments, and answers that trickle (slowly, forever or up to a length,
// with or without a declared length). It counts the requests per path and the answers that the
// client broke off. Runs on the test's GUI thread; one request per connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class LoopbackHttpServer : public QObject {
  Q_OBJECT

 public:
  struct Response {
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Trickling: after the head, trickleBytes every trickleMs until trickleTotal bytes went out
    // (0: until the client goes away). declaredLength is the Content-Length sent (-1: none, the
    // end of the connection ends the body).
    int trickleMs = 0;
    int trickleBytes = 0;
    qint64 trickleTotal = 0;
    qint64 declaredLength = -1;
  };

  // A page with a title and body markup.
  static Response Page(const QByteArray& title, const QByteArray& bodyMarkup);
  // A download: the body as an attachment with the given file name.
  static Response Attachment(const QByteArray& fileName, const QByteArray& body);

  explicit LoopbackHttpServer(QObject* parent = nullptr);
  bool isListening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  // "http://127.0.0.1:<port>" followed by path.
  QString url(const QString& path) const;

  void route(const QString& path, const Response& response);
  int hits(const QString& path) const { return hits_.value(path); }
  // Answers to path that the client broke off before their end.
  int aborted(const QString& path) const { return aborted_.value(path); }

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const QString& path);

  QTcpServer server_;
  QHash<QString, Response> routes_;
  QHash<QString, int> hits_;
  QHash<QString, int> aborted_;
};
