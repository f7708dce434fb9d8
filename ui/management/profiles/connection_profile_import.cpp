// The import of a connection-profile document from a local file or an https URL. The document
// is untrusted: plain http is refused (anyone on the path could hand us a gateway), the server's
// certificate is verified, the size is bounded by what the server announces and by what
// arrives, and a transfer that stops sending data ends after the stall limit of the settings.
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/user_file_access.h"
#include "appcore/zv_logging.h"
#include "services/extra_ca.h"
#include "ui/management/profiles/connection_profile_mgr.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

constexpr qint64 kMaxDocumentBytes = 100000000;
const char* const kCustomError = "CustomErrorMessage";
const QString kFailed = QStringLiteral("Failed to import profile");

QString TooBigText() {
  return QStringLiteral("Failed to import connection profile, file is too big. Try with file size upto 100Mb");
}

// The URL for what the user typed: an existing local file by its path, else what Qt makes of
// the text as a user's input (text without a scheme becomes an http URL, refused below).
QUrl UrlOf(const QString& text) {
  const QFileInfo local(text);
  if (!text.contains(QLatin1String("://")) && local.exists()) return QUrl::fromLocalFile(local.absoluteFilePath());
  return QUrl::fromUserInput(text);
}

// Why the URL may not be fetched; empty when it may.
QString RefusalOf(const QUrl& url) {
  if (url.isLocalFile()) {
    const QFileInfo local(url.toLocalFile());
    if (local.exists() && !local.isFile()) return QStringLiteral("Not a regular file");
    return QString();
  }
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) return QString();
  return QStringLiteral("Only https URLs and local files can be imported");
}

void AbortWith(QNetworkReply* reply, const QString& reason) {
  if (reply->property(kCustomError).toString().isEmpty()) reply->setProperty(kCustomError, reason);
  reply->abort();
}

}  // namespace

void ConnectionProfileMgr::HandleSSLErrors(const QList<QSslError>& errors) {
  QStringList texts;
  for (const QSslError& error : errors) {
    TSLOG_ERROR("SSL error: %s", error.errorString().toUtf8().constData());
    texts << error.errorString();
  }
  // The errors are not ignored: the reply fails, and the user reads why.
  if (auto* reply = qobject_cast<QNetworkReply*>(sender())) {
    if (reply->property(kCustomError).toString().isEmpty()) reply->setProperty(kCustomError, texts.join("; "));
  }
}

void ConnectionProfileMgr::HandleReplyMetaDataChangedSSLErrors() {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  bool known = false;
  const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
  if (known && length > kMaxDocumentBytes) AbortWith(reply, TooBigText());
}

bool ConnectionProfileMgr::LoadProfileFromImportedFile(QString& message, QString pathOrUrl) {
  QNetworkAccessManager manager;
  if (AppStateMgr::IsProxySettingAvailable()) {
    QString host, user, password, exceptions, mode;
    int port = 0;
    AppStateMgr::GetProxySettings(host, port, user, password, exceptions, mode);
    if (!host.isEmpty() && port >= 1 && port <= 65535) {
      manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port), user, password));
    }
  }
  QEventLoop loop;
  connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);

  const QUrl url = UrlOf(pathOrUrl);
  if (!url.isValid()) {
    message = kFailed + QStringLiteral(" : Invalid connection profile path");
    return false;
  }
  const QString refusal = RefusalOf(url);
  if (!refusal.isEmpty()) {
    message = kFailed + QStringLiteral(" : ") + refusal;
    return false;
  }

  QByteArray body;
  if (url.isLocalFile()) {
    // A file the user names is read with the user's rights: the program may run as root.
    QString error;
    if (!UserFileAccess::ReadUserFile(url.toLocalFile(), kMaxDocumentBytes, &body, &error)) {
      message = kFailed + QStringLiteral(" : ") + error;
      return false;
    }
    if (body.size() > kMaxDocumentBytes) {
      message = kFailed + QStringLiteral(" : ") + TooBigText();
      return false;
    }
  } else {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(ExtraCa::SslConfiguration());
    QNetworkReply* reply = manager.get(request);
    connect(reply, &QNetworkReply::sslErrors, this, &ConnectionProfileMgr::HandleSSLErrors, Qt::UniqueConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ConnectionProfileMgr::HandleReplyMetaDataChangedSSLErrors,
            Qt::UniqueConnection);

    // The body is taken as it arrives, in bounded pieces, so that neither an endless reply nor an
    // endless local file (a device) can grow it past the bound.
    auto take = [&]() {
      while (reply->isOpen()) {
        const QByteArray piece = reply->read(64 * 1024);
        if (piece.isEmpty()) break;
        body += piece;
        if (body.size() > kMaxDocumentBytes) {
          AbortWith(reply, TooBigText());
          break;
        }
      }
    };
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(int(AppSettings::Integer("profile_import_stall_timeout_ms")));
    connect(&stall, &QTimer::timeout, reply, [reply, &stall]() {
      AbortWith(reply, QStringLiteral("No data received for %1 ms").arg(stall.interval()));
    });
    connect(reply, &QNetworkReply::readyRead, &loop, [&]() {
      stall.start();
      take();
    });
    connect(reply, &QNetworkReply::metaDataChanged, &stall, [&stall]() { stall.start(); });
    stall.start();

    // A local file's length is known before any signal could announce it.
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > kMaxDocumentBytes) AbortWith(reply, TooBigText());

    if (reply->error() == QNetworkReply::NoError && !reply->isFinished()) loop.exec();
    stall.stop();
    if (reply->error() == QNetworkReply::NoError) take();

    // A reply that had already finished is not marked failed by an abort: the reason tells.
    if (reply->error() != QNetworkReply::NoError || !reply->property(kCustomError).toString().isEmpty()) {
      QString reason = reply->property(kCustomError).toString();
      if (reason.isEmpty()) reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
      if (reason.isEmpty()) reason = reply->errorString();
      message = reason.isEmpty() ? kFailed : kFailed + QStringLiteral(" : ") + reason;
      return false;
    }
  }

  const int nul = body.indexOf('\0');
  const QString text = QString::fromUtf8(nul < 0 ? body : body.left(nul));
  AgentIdMap agents;
  ConnProfileMap profiles;
  SSLDetailsMap ssl;
  // A document that is not JSON or holds no profile, and a store that fails, give the plain
  // failure text; the reason is in the log (the reader's and the stores' own lines).
  if (!LoadProfileFromData(text, agents, profiles, ssl)) {
    message = kFailed;
    return false;
  }
  if (profiles.isEmpty()) {
    message = kFailed;
    return false;
  }

  // Every store must succeed, not only the last that ran.
  QStringList stored, refused;
  bool ok = StoreConnProfileInSettingFile(profiles, stored, refused);
  if (!ssl.isEmpty()) ok = StoreSSLInSettingFile(ssl, &refused) && ok;
  if (!agents.isEmpty()) {
    QString error;
    if (!StoreAgentZavridToSettingFile(agents, error, &refused)) {
      TSLOG_ERROR("%s", error.toUtf8().constData());
      ok = false;
    }
  }
  if (!ok) {
    message = kFailed;
    return false;
  }

  message.clear();
  if (!stored.isEmpty()) {
    message = QStringLiteral("Successful import of profile") + QStringLiteral(" -\n") + stored.join("\n") + "\n";
  }
  if (!refused.isEmpty()) message += kFailed + QStringLiteral(" -\n") + refused.join("\n");
  return !stored.isEmpty();
}
