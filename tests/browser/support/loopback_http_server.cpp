#include "browser/support/loopback_http_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

LoopbackHttpServer::Response LoopbackHttpServer::Page(const QByteArray& title, const QByteArray& bodyMarkup) {
  Response response;
  response.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
                  bodyMarkup + "</body></html>";
  return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Attachment(const QByteArray& fileName, const QByteArray& body) {
  Response response;
  response.contentType = "application/octet-stream";
  response.headers.append({"Content-Disposition", "attachment; filename=\"" + fileName + "\""});
  response.body = body;
  return response;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent) {
  connect(&server_, &QTcpServer::newConnection, this, &LoopbackHttpServer::onConnection);
  server_.listen(QHostAddress::LocalHost, 0);
}

QString LoopbackHttpServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void LoopbackHttpServer::route(const QString& path, const Response& response) { routes_.insert(path, response); }

void LoopbackHttpServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void LoopbackHttpServer::onReadable(QTcpSocket* socket) {
  if (socket->property("answered").toBool()) {
    socket->readAll();
    return;
  }
  QByteArray head = socket->property("head").toByteArray() + socket->readAll();
  socket->setProperty("head", head);
  if (!head.contains("\r\n\r\n")) return;
  socket->setProperty("answered", true);
  const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
  const QString target = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
  answer(socket, QUrl(target).path());
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const QString& path) {
  hits_[path] += 1;
  const auto found = routes_.constFind(path);
  Response response = found != routes_.cend() ? found.value() : Page("Not found", "Not found");
  if (found == routes_.cend()) response.status = 404;

  const bool trickle = response.trickleMs > 0;
  const qint64 length = trickle ? response.declaredLength : response.body.size();
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + (response.status == 200 ? " OK" : " Other") +
                    "\r\nContent-Type: " + response.contentType + "\r\nConnection: close\r\n";
  if (length >= 0) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  for (const auto& header : qAsConst(response.headers)) head += header.first + ": " + header.second + "\r\n";
  head += "\r\n";
  socket->write(head);
  if (!trickle) {
    socket->write(response.body);
    socket->disconnectFromHost();
    return;
  }

  // The answer goes out piece by piece; a client that leaves before the end counts as aborted.
  auto* timer = new QTimer(socket);
  auto sent = std::make_shared<qint64>(0);
  connect(socket, &QTcpSocket::disconnected, this, [this, path, sent, response] {
    if (response.trickleTotal == 0 || *sent < response.trickleTotal) aborted_[path] += 1;
  });
  connect(timer, &QTimer::timeout, socket, [socket, timer, sent, response] {
    qint64 piece = response.trickleBytes;
    if (response.trickleTotal > 0) piece = std::min(piece, response.trickleTotal - *sent);
    socket->write(QByteArray(static_cast<int>(piece), 'x'));
    *sent += piece;
    if (response.trickleTotal > 0 && *sent >= response.trickleTotal) {
      timer->stop();
      socket->disconnectFromHost();
    }
  });
  timer->start(response.trickleMs);
}
