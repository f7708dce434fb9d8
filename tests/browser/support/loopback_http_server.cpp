/*
 * Answers HTTP requests from a table of fixed responses, driven by Qt signals on the event loop.
 * Each accepted socket feeds serve(), which gathers bytes until the header block is complete,
 * notes the hit and the header fields, and only then looks for a route, so a path that gets a 404
 * is counted too. The answer goes out at once or in timed chunks, and then the connection is
 * closed.
 */
#include "browser/support/loopback_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

LoopbackHttpServer::Response LoopbackHttpServer::Page(const QString& title, const QString& bodyHtml) {
  Response response;
  response.body = QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%1</title></head>"
                                 "<body>%2</body></html>")
                      .arg(title, bodyHtml)
                      .toUtf8();
  return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Download(const QString& fileName, const QByteArray& content) {
  Response response;
  response.contentType = "application/octet-stream";
  response.body = content;
  QString quoted = fileName;
  quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
  response.headers << qMakePair(QByteArray("Content-Disposition"),
                                QStringLiteral("attachment; filename=\"%1\"").arg(quoted).toUtf8());
  return response;
}

LoopbackHttpServer::LoopbackHttpServer(const QHostAddress& address) {
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
    }
  });
  server_.listen(address, 0);
}

QString LoopbackHttpServer::url(const QString& path) const {
  // The path goes in last, so a percent escape in it such as %20 is not taken for a place marker.
  return QStringLiteral("http://%1:%2%3").arg(server_.serverAddress().toString()).arg(server_.serverPort()).arg(path);
}

void LoopbackHttpServer::route(const QString& path, const Response& response) { routes_.insert(path, response); }

void LoopbackHttpServer::serve(QTcpSocket* socket) {
  // A request may arrive in pieces, say "GET /a HT" and later the rest, so the bytes so far are
  // kept on the socket and vanish with it.
  QByteArray request = socket->property("request").toByteArray() + socket->readAll();
  socket->setProperty("request", request);
  if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
  // Later bytes, such as a request body, must not cause a second answer.
  socket->setProperty("answered", true);
  const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
  // The query is not part of the key: "GET /a?x=1 HTTP/1.1" counts for and looks up "/a".
  const QString path = line.size() > 1 ? QUrl(QString::fromLatin1(line.at(1))).path() : QString();
  hits_[path] += 1;
  QList<QPair<QByteArray, QByteArray>> fields;
  for (const QByteArray& headerLine : request.left(request.indexOf("\r\n\r\n")).split('\n').mid(1)) {
    const int colon = headerLine.indexOf(':');
    if (colon > 0) fields << qMakePair(headerLine.left(colon).trimmed(), headerLine.mid(colon + 1).trimmed());
  }
  lastHeaders_[path] = fields;
  auto found = routes_.constFind(path);
  if (found == routes_.constEnd()) {
    socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
    return;
  }
  // The timer's lambda copies this in turn, so a later route() for the path leaves a running
  // download alone.
  const Response response = *found;
  QByteArray head = "HTTP/1.0 " + QByteArray::number(response.status) + " " + response.reason +
                    "\r\nConnection: close\r\nCache-Control: no-store\r\nContent-Type: " +
                    response.contentType + "\r\n";
  if (response.sendLength) head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  for (const auto& header : response.headers) head += header.first + ": " + header.second + "\r\n";
  socket->write(head + "\r\n");
  if (response.trickleMs <= 0) {
    socket->write(response.body);
    socket->disconnectFromHost();
    return;
  }
  // Slowly: the download stays in progress until the whole body went out.
  auto* timer = new QTimer(socket);
  auto sent = std::make_shared<int>(0);
  QPointer<QTcpSocket> guard(socket);
  // With chunks of 1024, a 2500-byte body goes out as 1024, 1024 and 452 bytes, and the third tick
  // closes. The timer is the socket's child, so it ends with the socket.
  connect(timer, &QTimer::timeout, socket, [guard, timer, sent, response] {
    if (!guard) return;
    const QByteArray chunk = response.body.mid(*sent, response.trickleBytes);
    *sent += chunk.size();
    guard->write(chunk);
    if (*sent >= response.body.size()) {
      timer->stop();
      guard->disconnectFromHost();
    }
  });
  timer->start(response.trickleMs);
}
