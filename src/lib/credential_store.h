#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace app {

// The user's protected per-user credential storage: the desktop's Secret
// Service on Linux. Secrets go there and nowhere else; they are never
// logged, and failures carry only the storage's own reason.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret kept for `account`, nullopt when there is none.
    virtual Result<std::optional<std::string>> load(std::string_view account) = 0;
    // Keeps `secret` for `account`, replacing any earlier one. `label` is
    // what the user sees in the desktop's password manager.
    virtual Status save(std::string_view account, std::string_view label, std::string const& secret) = 0;
    // Removes the secret of `account`; removing a missing one succeeds.
    virtual Status erase(std::string_view account) = 0;
};

// The platform's store (libsecret on Linux).
CredentialStore& system_credential_store();

// The one account the console keeps: the correction caster's password.
inline constexpr std::string_view CASTER_PASSWORD_ACCOUNT = "ntrip-caster";
inline constexpr std::string_view CASTER_PASSWORD_LABEL = "Corvel Stelo: mot de passe du caster NTRIP";

// Prefix of every failure of the credential commands; the storage's reason follows.
inline constexpr std::string_view CREDENTIALS_UNAVAILABLE = "Stockage protégé indisponible";

// Longest secret accepted, in bytes: far beyond any caster password, and it
// keeps an accidental paste from going to the keyring.
inline constexpr std::size_t MAX_SECRET_BYTES = 4096;

}
