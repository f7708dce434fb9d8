// The updater's two downloads (the configuration and the package): a GET through the proxy it
// was given, verified TLS with the extra authorities of the settings, and a time limit, waiting
// in a local event loop on the calling thread.
#include "services/updater.h"

#include "appcore/zv_logging.h"
#include "services/extra_ca.h"
#include "services/updater_texts.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

Updater::Fetched Updater::Fetch(const Details& d, const QUrl& url, qint64 limitMs, bool stallLimit) {
  Fetched result;
  // The manager and the reply it owns end with this call.
  QNetworkAccessManager manager;
  if (!d.proxyHost.isEmpty() && d.proxyPort > 0 && d.proxyPort <= 65535) {
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, d.proxyHost, static_cast<quint16>(d.proxyPort)));
  }
  QEventLoop loop;
  connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);

  QNetworkRequest request(url);
  request.setSslConfiguration(ExtraCa::SslConfiguration());
  QNetworkReply* reply = manager.get(request);
  connect(reply, &QNetworkReply::sslErrors, this, &Updater::sslErrors);

  // A silent server ends the wait: the configuration has a limit for the whole transfer, the
  // package one for the time without data.
  bool timedOut = false;
  QTimer limit;
  limit.setSingleShot(true);
  limit.setInterval(static_cast<int>(qBound<qint64>(1, limitMs, INT_MAX)));
  connect(&limit, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply->abort();
    loop.quit();
  });
  if (stallLimit) {
    connect(reply, &QNetworkReply::downloadProgress, &limit, [&limit] { limit.start(); });
  }
  if (reply->error() == QNetworkReply::NoError && !reply->isFinished()) {
    limit.start();
    loop.exec();
    limit.stop();
  }

  if (timedOut) {
    const QString seconds = QString::number(double(limitMs) / 1000.0);
    result.error = (stallLimit ? UpdaterText::kPackageStalled : UpdaterText::kConfigTimedOut).arg(seconds);
    return result;
  }
  if (reply->error() != QNetworkReply::NoError) {
    result.error = reply->errorString();
    return result;
  }
  result.ok = true;
  // Certificate errors are never ignored, so an https answer is a verified one.
  result.overTls = reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  result.body = reply->readAll();
  return result;
}

void Updater::sslErrors(const QList<QSslError>& errors) {
  for (const QSslError& error : errors) {
    TSLOG_WARN("Update download: certificate error: %s", error.errorString().toUtf8().constData());
  }
}
