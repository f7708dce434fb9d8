// The TLS settings of the program's own HTTPS requests (update checks and packages, profile
// imports): the system's certificate authorities plus those of the PEM file that the setting
// "extra_ca_file" names. Verification always stays on; a site is trusted only through an
// authority, never by ignoring its errors.
#pragma once

#include <QSslConfiguration>

namespace ExtraCa {

// The default configuration, with the extra authorities added when the setting names a file.
// A file that cannot be read or holds no certificate is logged and leaves the system's store.
QSslConfiguration SslConfiguration();

}  // namespace ExtraCa
