// The OS keyring through libsecret.
//
// libsecret's synchronous calls run their own main loop and honour a GCancellable. Each call
// here gets a cancellable and a watchdog thread that cancels it after the time limit: with a
// session bus but no keyring service that answers (a hung service, an unlock prompt nobody
// sees) the call would otherwise wait as long as the bus lets it. Without any session bus the
// call fails at once.
#include "app/backend/settings/keychain.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "core/util/unicode.h"

namespace quorvane::app::settings {
namespace {

// Reading happens at start-up, before the window answers; writing happens when the user
// saves a key and may wait for an unlock prompt.
constexpr auto kGetLimit = std::chrono::seconds(15);
constexpr auto kSetLimit = std::chrono::seconds(60);

// Lookups match the two attributes only, whatever schema name another program gave the item.
const SecretSchema kSchema = {
    "com.quorvane.app.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// Cancels the call's cancellable when the limit passes before the call returns.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : cancellable_(g_cancellable_new()), thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable_.get());
          }
        }) {}
  ~Watchdog() { finish(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

  // Stops the watchdog; true when it had already cancelled the call.
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::unique_ptr<GCancellable, ObjectUnref> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: it uses the members above
};

AppError keyring_error(GError* raw, bool timed_out, std::chrono::seconds limit) {
  std::unique_ptr<GError, ErrorFree> e(raw);
  if (timed_out)
    return AppError(fmt::format("Platform failure: the keyring did not answer within {} seconds",
                                limit.count()));
  const bool locked = e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED;
  const bool dismissed = e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED;
  if (locked || dismissed)
    return AppError(fmt::format("Couldn't access platform storage: {}", e->message));
  return AppError(fmt::format("Platform failure: {}", e->message));
}

std::unique_ptr<GHashTable, TableUnref> attributes(const std::string& service,
                                                   const std::string& user) {
  // The table borrows the strings, which outlive every call that uses it.
  std::unique_ptr<GHashTable, TableUnref> t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  return t;
}

}  // namespace

Keychain::Keychain(std::string service, std::string user)
    : service_(std::move(service)), user_(std::move(user)) {}

AppResult<std::optional<std::string>> Keychain::get() {
  auto attrs = attributes(service_, user_);
  GError* error = nullptr;
  Watchdog watchdog(kGetLimit);
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_password_lookupv_binary_sync(&kSchema, attrs.get(), watchdog.cancellable(), &error));
  const bool timed_out = watchdog.finish();
  if (error != nullptr) return std::unexpected(keyring_error(error, timed_out, kGetLimit));
  if (!value) return std::optional<std::string>();  // no such item
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes, length);
  if (!util::valid_utf8(text)) return std::unexpected(AppError("Password data is not valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

AppResult<void> Keychain::set(const std::optional<std::string>& key) {
  auto attrs = attributes(service_, user_);
  GError* error = nullptr;
  Watchdog watchdog(kSetLimit);
  if (key) {
    const std::string label = "Quorvane: Anthropic API key";
    // Stored with its length, so a key holding a NUL byte is kept whole.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(key->data(), static_cast<gssize>(key->size()), "text/plain"));
    secret_password_storev_binary_sync(&kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), watchdog.cancellable(), &error);
  } else {
    // FALSE without an error means nothing matched: deleting nothing succeeds.
    (void)secret_password_clearv_sync(&kSchema, attrs.get(), watchdog.cancellable(), &error);
  }
  const bool timed_out = watchdog.finish();
  if (error != nullptr) return std::unexpected(keyring_error(error, timed_out, kSetLimit));
  return {};
}

}  // namespace quorvane::app::settings
