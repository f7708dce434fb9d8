// Built-in values of the crypto layer, read from the shared settings file (config/settings.json)
// so that they are never spread through the source.
#pragma once

#include <cstddef>
#include <string>

// The core's 16-character IV string (setting "iv_string"): suffix of every storage record
// name, default cipher salt of the core context.
std::string core_iv_string();

// The PKCS#12 export password of the mutual-TLS client certificate, decoded from the setting
// "pkcs12_password_b64". A new NUL-terminated heap text; the caller wipes it (m_memset with 0)
// and frees it. NULL when the setting does not decode.
char* core_pkcs12_export_password(size_t* len);
