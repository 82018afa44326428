#include "commands.h"
#include "credential_store.h"

namespace app {

namespace {

std::unexpected<std::string> unavailable(std::string const& reason)
{
    return failure(std::string(CREDENTIALS_UNAVAILABLE) + ": " + reason);
}

}

// The console asks for the caster password at start and hands it over each
// time the user changes it; it never keeps it in the page's storage.

CommandResult cmd_credential_get(json const&, AppHandle const&)
{
    auto secret = system_credential_store().load(CASTER_PASSWORD_ACCOUNT);
    if (!secret)
        return unavailable(secret.error());
    if (!*secret)
        return json(nullptr);
    return json(std::move(**secret));
}

CommandResult cmd_credential_set(json const& args, AppHandle const&)
{
    auto const& secret = args.at("secret").get_ref<std::string const&>();
    if (secret.size() > MAX_SECRET_BYTES)
        return failure("Mot de passe trop long");
    // An empty password is no password: nothing is kept for it.
    auto status = secret.empty()
        ? system_credential_store().erase(CASTER_PASSWORD_ACCOUNT)
        : system_credential_store().save(CASTER_PASSWORD_ACCOUNT, CASTER_PASSWORD_LABEL, secret);
    if (!status)
        return unavailable(status.error());
    return json(nullptr);
}

CommandResult cmd_credential_delete(json const&, AppHandle const&)
{
    auto status = system_credential_store().erase(CASTER_PASSWORD_ACCOUNT);
    if (!status)
        return unavailable(status.error());
    return json(nullptr);
}

}
