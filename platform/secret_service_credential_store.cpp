// The Secret Service through libsecret, and the probe that tells whether one is reachable.
//
// libsecret, and GIO and GObject with it, are loaded when the Secret Service is first wanted,
// not with the program: a root process rarely reaches a user's session bus, and the ten
// libraries they bring in would otherwise be searched by every symbol lookup of the start-up
// (the OpenGL driver's among them). Only their declarations are used at build time; GLib itself
// is linked (the framework loads it anyway).
#include "platform/credential_store.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// What is called of libsecret, GIO and GObject.
struct SecretApi {
  decltype(&g_dbus_connection_new_for_address_sync) connection_new_for_address_sync = nullptr;
  decltype(&g_dbus_connection_call_sync) connection_call_sync = nullptr;
  decltype(&g_dbus_connection_close_sync) connection_close_sync = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&secret_schema_new) schema_new = nullptr;
  decltype(&secret_schema_unref) schema_unref = nullptr;
  decltype(&secret_password_lookup_nonpageable_sync) password_lookup_nonpageable_sync = nullptr;
  decltype(&secret_password_store_sync) password_store_sync = nullptr;
  decltype(&secret_password_clear_sync) password_clear_sync = nullptr;
  decltype(&secret_password_free) password_free = nullptr;
};

struct LoadedSecretApi {
  SecretApi api;
  std::string error;  // empty when every function was found
};

template <typename Function>
bool resolve(void* library, const char* name, Function* function, std::string* error) {
  *function = reinterpret_cast<Function>(::dlsym(library, name));
  if (!*function && error->empty()) *error = std::string("libsecret lacks ") + name;
  return *function != nullptr;
}

LoadedSecretApi load_secret_api() {
  LoadedSecretApi loaded;
  // By its name, as the program's own libraries are found; never unloaded.
  void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    loaded.error = std::string("libsecret cannot be loaded: ") + (reason ? reason : "unknown reason");
    return loaded;
  }
  SecretApi& api = loaded.api;
  std::string& error = loaded.error;
  resolve(library, "g_dbus_connection_new_for_address_sync", &api.connection_new_for_address_sync, &error);
  resolve(library, "g_dbus_connection_call_sync", &api.connection_call_sync, &error);
  resolve(library, "g_dbus_connection_close_sync", &api.connection_close_sync, &error);
  resolve(library, "g_object_unref", &api.object_unref, &error);
  resolve(library, "secret_schema_new", &api.schema_new, &error);
  resolve(library, "secret_schema_unref", &api.schema_unref, &error);
  resolve(library, "secret_password_lookup_nonpageable_sync", &api.password_lookup_nonpageable_sync, &error);
  resolve(library, "secret_password_store_sync", &api.password_store_sync, &error);
  resolve(library, "secret_password_clear_sync", &api.password_clear_sync, &error);
  resolve(library, "secret_password_free", &api.password_free, &error);
  return loaded;
}

// The functions, loaded on the first call from any thread; null with the reason in *error when
// the library or one of them is missing.
const SecretApi* secret_api(std::string* error) {
  static const LoadedSecretApi loaded = load_secret_api();
  if (!loaded.error.empty()) {
    if (error) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace

struct SecretServiceCredentialStore::Schema {
  const SecretApi* api = nullptr;
  std::string load_error;
  SecretSchema* schema = nullptr;
  ~Schema() {
    if (schema) api->schema_unref(schema);
  }
  // The schema, or null with the reason in *error.
  SecretSchema* get(std::string* error) const {
    if (!schema && error) *error = load_error;
    return schema;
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

bool name_listed(const SecretApi& api, GDBusConnection* bus, const char* method, int timeout_ms) {
  GVariant* reply = api.connection_call_sync(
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
  // Without libsecret there is no Secret Service to use, reachable or not.
  const SecretApi* api = secret_api(nullptr);
  if (!api) return false;
  GDBusConnection* bus = api->connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  const bool reachable = name_listed(*api, bus, "NameHasOwner", timeout_ms) ||
                         name_listed(*api, bus, "ListActivatableNames", timeout_ms);
  api->connection_close_sync(bus, nullptr, nullptr);
  api->object_unref(bus);
  return reachable;
}

SecretServiceCredentialStore::SecretServiceCredentialStore(std::string schema_name)
    : schema_name_(std::move(schema_name)), schema_(new Schema) {
  schema_->api = secret_api(&schema_->load_error);
  if (!schema_->api) return;
  schema_->schema = schema_->api->schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, "service",
                                             SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                             SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

std::string SecretServiceCredentialStore::describe() const { return "secret service"; }

CredentialResult SecretServiceCredentialStore::get(const std::string& service, const std::string& account,
                                                   SecretText* secret, std::string* error) {
  secret->clear();
  SecretSchema* const schema = schema_->get(error);
  if (!schema) return CredentialResult::Failed;
  GError* failure = nullptr;
  // The non-pageable variant keeps the value out of swap; secret_password_free wipes it.
  gchar* value = schema_->api->password_lookup_nonpageable_sync(schema, nullptr, &failure, "service",
                                                                service.c_str(), "account", account.c_str(),
                                                                nullptr);
  if (failure) {
    if (error) *error = take_error(failure, "Secret Service lookup failed");
    return CredentialResult::Failed;
  }
  if (!value) return CredentialResult::NotFound;
  secret->assign(value, std::strlen(value));
  schema_->api->password_free(value);
  return CredentialResult::Found;
}

bool SecretServiceCredentialStore::set(const std::string& service, const std::string& account,
                                       const SecretText& secret, std::string* error) {
  if (secret.str().find('\0') != std::string::npos) {
    if (error) *error = "the Secret Service keeps text only: the value holds a NUL byte";
    return false;
  }
  SecretSchema* const schema = schema_->get(error);
  if (!schema) return false;
  GError* failure = nullptr;
  const std::string label = service + " (" + account + ")";
  const gboolean stored = schema_->api->password_store_sync(
      schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.str().c_str(), nullptr, &failure,
      "service", service.c_str(), "account", account.c_str(), nullptr);
  if (!stored || failure) {
    if (error) *error = take_error(failure, "Secret Service refused the value");
    return false;
  }
  return true;
}

bool SecretServiceCredentialStore::remove(const std::string& service, const std::string& account,
                                          std::string* error) {
  SecretSchema* const schema = schema_->get(error);
  if (!schema) return false;
  GError* failure = nullptr;
  schema_->api->password_clear_sync(schema, nullptr, &failure, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (failure) {
    if (error) *error = take_error(failure, "Secret Service removal failed");
    return false;
  }
  return true;
}
