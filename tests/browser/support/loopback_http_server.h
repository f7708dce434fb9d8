// A tiny HTTP/1.0 server on a loopback address (127.0.0.1 unless told; ephemeral port) for pages and downloads of the browser
// tests. Each path answers with a fixed response; a response may trickle its body slowly so
// that a download stays running while the test looks at it. It counts the requests per path.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

class LoopbackHttpServer : public QObject {
  Q_OBJECT

 public:
  struct Response {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool sendLength = true;  // false: no Content-Length, so the client sees an open total
    int trickleMs = 0;       // > 0: one chunk of trickleBytes every trickleMs
    int trickleBytes = 1024;
  };

  static Response Page(const QString& title, const QString& bodyHtml);
  // An attachment with the suggested file name (sent as given, quotes escaped).
  static Response Download(const QString& fileName, const QByteArray& content);

  explicit LoopbackHttpServer(const QHostAddress& address = QHostAddress::LocalHost);
  bool isListening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  QString url(const QString& path) const;
  void route(const QString& path, const Response& response);
  int hits(const QString& path) const { return hits_.value(path); }
  // The header fields of the last request to path (names as sent).
  QList<QPair<QByteArray, QByteArray>> lastHeaders(const QString& path) const { return lastHeaders_.value(path); }

 private:
  void serve(class QTcpSocket* socket);

  QTcpServer server_;
  QHash<QString, Response> routes_;
  QHash<QString, int> hits_;
  QHash<QString, QList<QPair<QByteArray, QByteArray>>> lastHeaders_;
};
