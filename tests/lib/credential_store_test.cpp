#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "lib/credential_store.h"

// The real Secret Service tests run under tests/lib/with_secret_service.sh,
// which starts gnome-keyring in a private D-Bus session with a throwaway home
// and sets STELO_SECRET_SERVICE=1; the unavailable case runs with the bus
// address pointed at nowhere and STELO_NO_SECRET_SERVICE=1. Anywhere else
// both are skipped, so the user's own keyring is never touched.

namespace {

using app::json;

bool flag_set(char const* name)
{
    char const* flag = std::getenv(name);
    return flag && std::string(flag) == "1";
}

bool under_private_secret_service() { return flag_set("STELO_SECRET_SERVICE"); }

app::AppHandle no_app() { return app::AppHandle(nullptr, nullptr); }

app::CommandResult run(std::string_view command, json const& args = json::object())
{
    auto reply = app::dispatch(command, args, no_app());
    EXPECT_TRUE(reply.has_value()) << command << " is not in the command table";
    return reply ? *reply : app::CommandResult(std::unexpected(std::string("absent")));
}

class CredentialStoreSecretService : public testing::Test {
protected:
    void SetUp() override
    {
        if (!under_private_secret_service())
            GTEST_SKIP() << "needs tests/lib/with_secret_service.sh";
        ASSERT_TRUE(app::system_credential_store().erase(ACCOUNT));
        ASSERT_TRUE(app::system_credential_store().erase(app::CASTER_PASSWORD_ACCOUNT));
    }

    static constexpr std::string_view ACCOUNT = "test-account";
};

TEST_F(CredentialStoreSecretService, KeepsReplacesAndRemovesASecret)
{
    auto& store = app::system_credential_store();
    auto missing = store.load(ACCOUNT);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    std::string const secret = "pâss wörd:with spaces & ünïcode \"quoted\"";
    auto saved = store.save(ACCOUNT, "test", secret);
    ASSERT_TRUE(saved) << saved.error();
    auto found = store.load(ACCOUNT);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, secret);

    ASSERT_TRUE(store.save(ACCOUNT, "test", "second"));
    EXPECT_EQ(**store.load(ACCOUNT), "second");
    // Accounts do not see each other's secrets.
    EXPECT_FALSE(*store.load(app::CASTER_PASSWORD_ACCOUNT));

    ASSERT_TRUE(store.erase(ACCOUNT));
    EXPECT_FALSE(*store.load(ACCOUNT));
    // Removing what is not there is not a failure.
    EXPECT_TRUE(store.erase(ACCOUNT));
}

TEST_F(CredentialStoreSecretService, CommandsKeepTheCasterPassword)
{
    auto initial = run("credential_get");
    ASSERT_TRUE(initial) << initial.error();
    EXPECT_EQ(*initial, json(nullptr));

    auto set = run("credential_set", { { "secret", "k/vorablund" } });
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*run("credential_get"), json("k/vorablund"));
    EXPECT_EQ(**app::system_credential_store().load(app::CASTER_PASSWORD_ACCOUNT), "k/vorablund");

    // An empty password removes the stored one.
    ASSERT_TRUE(run("credential_set", { { "secret", "" } }));
    EXPECT_EQ(*run("credential_get"), json(nullptr));

    ASSERT_TRUE(run("credential_set", { { "secret", "again" } }));
    ASSERT_TRUE(run("credential_delete"));
    EXPECT_EQ(*run("credential_get"), json(nullptr));
}

TEST_F(CredentialStoreSecretService, RefusesAnOverlongSecretWithoutStoringIt)
{
    auto reply = run("credential_set", { { "secret", std::string(app::MAX_SECRET_BYTES + 1, 'x') } });
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Mot de passe trop long");
    EXPECT_EQ(*run("credential_get"), json(nullptr));
}

TEST(CredentialStoreUnavailable, EveryCommandFailsWithAClearTextWithoutASessionBus)
{
    // ctest runs this with the session bus pointed at nowhere (see
    // tests/CMakeLists.txt); anywhere else it might reach the user's keyring.
    if (!flag_set("STELO_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "needs the environment of the ctest test credential_store_without_secret_service";

    for (auto const& [command, args] : std::initializer_list<std::pair<std::string_view, json>> {
             { "credential_get", json::object() },
             { "credential_set", { { "secret", "pw" } } },
             { "credential_delete", json::object() },
         }) {
        auto reply = run(command, args);
        ASSERT_FALSE(reply) << command;
        EXPECT_TRUE(reply.error().starts_with("Stockage protégé indisponible: ")) << reply.error();
        EXPECT_GT(reply.error().size(), std::string_view("Stockage protégé indisponible: ").size()) << command;
        EXPECT_EQ(reply.error().find("pw"), std::string::npos) << "the secret must not appear in a failure text";
    }
}

TEST(CredentialCommands, RefuseAMissingOrMistypedSecret)
{
    for (auto const& args : { json::object(), json { { "secret", 12 } }, json { { "secret", nullptr } } }) {
        auto reply = run("credential_set", args);
        ASSERT_FALSE(reply) << args;
        EXPECT_NE(reply.error().find("secret"), std::string::npos) << reply.error();
    }
}

}
