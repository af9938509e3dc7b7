/*
 * Stores each secret as a libsecret item found by its service and account attributes. Every call
 * is synchronous and uses the one cancellable owned by the store, so giveUp can end a call that is
 * blocked on another thread. Errors are logged here and reach the caller only as an empty result
 * or false.
 */
#include <libsecret/secret.h>

#include <string>

#include "platform/log/logger.h"
#include "platform/secrets/keychain.h"

namespace platform::secrets {
namespace {

// Matching goes by the attributes alone, not by the schema name. The attribute names here must
// stay equal to those in the calls below.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.ostrel.recorder.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

constexpr const char* kLabel = "OstrelRecorder backend session";

const log::Logger& logger() {
  static const log::Logger kLogger("Keychain");
  return kLogger;
}

// Says why the Secret Service refused, naming the item but never its secret, and frees the error.
void logFailure(GError* error, const char* action, const std::string& service, const std::string& account) {
  // Called after every operation, so a null error is the usual case. A lookup that finds no item
  // sets no error either and is not logged.
  if (!error) return;
  logger().error(std::string("cannot ") + action + " the keyring item " + service + "/" + account + ": " +
                 (error->message ? error->message : "unknown error"));
  g_error_free(error);
}

}  // namespace

// Owns the single reference that g_cancellable_new returns. Defined here so that the header needs
// no GLib types.
struct KeychainStore::Calls {
  GCancellable* cancellable = g_cancellable_new();
  ~Calls() { g_object_unref(cancellable); }
};

KeychainStore::KeychainStore() : calls_(std::make_unique<Calls>()) {}

// Defaulted here because unique_ptr needs the complete Calls to delete it.
KeychainStore::~KeychainStore() = default;

// Nothing resets the cancellable, so giving up is final for this store object.
void KeychainStore::giveUp() { g_cancellable_cancel(calls_->cancellable); }

std::optional<Bytes> KeychainStore::read(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  // The attribute pairs are variadic and must end with nullptr.
  SecretValue* value = secret_password_lookup_binary_sync(schema(), calls_->cancellable, &error, "service", service.c_str(),
                                                          "account", account.c_str(), nullptr);
  logFailure(error, "read", service, account);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // Copied by length, so zero bytes survive, and before the unref, as the data belongs to `value`.
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
  secret_value_unref(value);
  return bytes;
}

void KeychainStore::remove(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  // Clears every matching item, so at most one is ever left behind by a save.
  secret_password_clear_sync(schema(), calls_->cancellable, &error, "service", service.c_str(), "account", account.c_str(),
                             nullptr);
  // The call's own result is not used: it is also false when nothing matched, which is not a
  // failure.
  logFailure(error, "remove", service, account);
}

bool KeychainStore::add(const std::string& service, const std::string& account, const Bytes& secret) {
  // Takes its own copy of the bytes, with an explicit length so that a zero byte does not end the
  // secret.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, calls_->cancellable,
                                                      &error, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
  // The store call has finished by now, so this reference can go whether it succeeded or not.
  secret_value_unref(value);
  logFailure(error, "store", service, account);
  return stored;
}

}  // namespace platform::secrets
