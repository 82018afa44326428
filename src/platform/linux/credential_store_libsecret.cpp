#include "credential_store.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace app {

namespace {

// The calls run on the commands' background queue, one at a time; a Secret
// Service that never answers (a hung daemon, an unlock prompt left open)
// must not hold the later calls for good, so each is cancelled after this
// long and reported as unanswered.
constexpr auto CALL_LIMIT = std::chrono::seconds(20);

SecretSchema const* password_schema()
{
    static SecretSchema const schema = {
        "com.corvel.stelo.desktop.Password",
        SECRET_SCHEMA_NONE,
        {
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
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
    return &schema;
}

// A cancellable that a watchdog thread cancels once the limit has passed.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new())
        , m_watchdog([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_finished.wait_for(lock, limit, [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
        })
    {
    }

    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_one();
        m_watchdog.join();
        g_object_unref(m_cancellable);
    }

    Deadline(Deadline const&) = delete;
    Deadline& operator=(Deadline const&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false; // guarded by m_mutex
    std::thread m_watchdog;
};

std::string reason_of(GError* error)
{
    if (!error)
        return "erreur inconnue";
    std::string reason = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
        ? "pas de réponse du service de secrets"
        : error->message;
    g_error_free(error);
    return reason;
}

class LibsecretCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> load(std::string_view account) override
    {
        std::string const key(account);
        Deadline deadline(CALL_LIMIT);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(
            password_schema(), deadline.cancellable(), &error, "account", key.c_str(), nullptr);
        if (error)
            return failure(reason_of(error));
        if (!secret)
            return std::optional<std::string>();
        std::optional<std::string> value(secret);
        // Wipes libsecret's copy before freeing it.
        secret_password_free(secret);
        return value;
    }

    Status save(std::string_view account, std::string_view label, std::string const& secret) override
    {
        std::string const key(account);
        std::string const title(label);
        Deadline deadline(CALL_LIMIT);
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, title.c_str(),
            secret.c_str(), deadline.cancellable(), &error, "account", key.c_str(), nullptr);
        if (error || !stored)
            return failure(reason_of(error));
        return {};
    }

    Status erase(std::string_view account) override
    {
        std::string const key(account);
        Deadline deadline(CALL_LIMIT);
        GError* error = nullptr;
        // False without an error means there was nothing to remove.
        secret_password_clear_sync(password_schema(), deadline.cancellable(), &error, "account", key.c_str(), nullptr);
        if (error)
            return failure(reason_of(error));
        return {};
    }
};

}

CredentialStore& system_credential_store()
{
    static LibsecretCredentialStore store;
    return store;
}

}
