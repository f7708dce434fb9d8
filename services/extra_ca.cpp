#include "services/extra_ca.h"

#include "appcore/app_settings.h"
#include "appcore/zv_logging.h"

#include <QSslCertificate>

namespace ExtraCa {

QSslConfiguration SslConfiguration() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  const QString path = AppSettings::Text("extra_ca_file").trimmed();
  if (path.isEmpty()) return config;
  const QList<QSslCertificate> extra =
      QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
  if (extra.isEmpty()) {
    TSLOG_WARN("No certificate authority could be read from %s; only the system's are trusted",
               path.toUtf8().constData());
    return config;
  }
  // Setting the list replaces the on-demand loading of the system's store, so the system's
  // authorities are listed too.
  config.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
  return config;
}

}  // namespace ExtraCa
