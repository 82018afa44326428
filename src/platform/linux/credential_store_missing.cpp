#include "credential_store.h"

// The credential store of a build without libsecret (chosen by the build
// when pkg-config does not find it): it reports the storage as unavailable,
// so no password is ever kept in the clear.
namespace app {

namespace {

class MissingCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> load(std::string_view) override { return failure(REASON); }
    Status save(std::string_view, std::string_view, std::string const&) override { return failure(REASON); }
    Status erase(std::string_view) override { return failure(REASON); }

private:
    static constexpr char const* REASON = "programme construit sans libsecret";
};

}

CredentialStore& system_credential_store()
{
    static MissingCredentialStore store;
    return store;
}

}
