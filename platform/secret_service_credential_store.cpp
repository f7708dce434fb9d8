// The Secret Service through libsecret, and the probe that tells whether one is reachable.
#include "platform/credential_store.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

struct SecretServiceCredentialStore::Schema {
  SecretSchema* schema = nullptr;
  ~Schema() {
    if (schema) secret_schema_unref(schema);
  }
};

namespace {

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

const char kSecretServiceName[] = "org.freedesktop.secrets";

// The session bus of this process, without starting one: GLib would otherwise launch a
// private bus through dbus-launch when none is configured.
std::string session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

bool name_listed(GDBusConnection* bus, const char* method, int timeout_ms) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      std::strcmp(method, "NameHasOwner") == 0 ? g_variant_new("(s)", kSecretServiceName) : nullptr,
      nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (!reply) return false;
  bool found = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned;
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name))
      if (std::strcmp(name, kSecretServiceName) == 0) found = true;
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

}  // namespace

bool platform_secret_service_reachable(int timeout_ms) {
  const std::string address = session_bus_address();
  if (address.empty()) return false;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  const bool reachable = name_listed(bus, "NameHasOwner", timeout_ms) ||
                         name_listed(bus, "ListActivatableNames", timeout_ms);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return reachable;
}

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string schema_name)
    : schema_name_(std::move(schema_name)), schema_(new Schema) {
  schema_->schema = secret_schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, "service",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::string SecretServiceCredentialStore::describe() const { return "secret service"; }

CredentialResult SecretServiceCredentialStore::get(const std::string& service, const std::string& account,
                                                   SecretText* secret, std::string* error) {
  secret->clear();
  GError* failure = nullptr;
  // The non-pageable variant keeps the value out of swap; secret_password_free wipes it.
  gchar* value = secret_password_lookup_nonpageable_sync(schema_->schema, nullptr, &failure, "service",
                                                         service.c_str(), "account", account.c_str(),
                                                         nullptr);
  if (failure) {
    if (error) *error = take_error(failure, "Secret Service lookup failed");
    return CredentialResult::Failed;
  }
  if (!value) return CredentialResult::NotFound;
  secret->assign(value, std::strlen(value));
  secret_password_free(value);
  return CredentialResult::Found;
}

bool SecretServiceCredentialStore::set(const std::string& service, const std::string& account,
                                       const SecretText& secret, std::string* error) {
  if (secret.str().find('\0') != std::string::npos) {
    if (error) *error = "the Secret Service keeps text only: the value holds a NUL byte";
    return false;
  }
  GError* failure = nullptr;
  const std::string label = service + " (" + account + ")";
  const gboolean stored = secret_password_store_sync(
      schema_->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.str().c_str(), nullptr, &failure,
      "service", service.c_str(), "account", account.c_str(), nullptr);
  if (!stored || failure) {
    if (error) *error = take_error(failure, "Secret Service refused the value");
    return false;
  }
  return true;
}

bool SecretServiceCredentialStore::remove(const std::string& service, const std::string& account,
                                          std::string* error) {
  GError* failure = nullptr;
  secret_password_clear_sync(schema_->schema, nullptr, &failure, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (failure) {
    if (error) *error = take_error(failure, "Secret Service removal failed");
    return false;
  }
  return true;
}
