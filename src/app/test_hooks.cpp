#include "test_hooks.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace app {

using namespace std::string_literals;

bool accept_test_option(std::string_view option, ShellOptions& options)
{
    if (option == "--automation") {
        options.automation = true;
        return true;
    }
    if (option == "--no-page-extension") {
        options.page_extension = false;
        return true;
    }
    constexpr std::string_view interval = "--display-interval=";
    if (option.substr(0, interval.size()) == interval) {
        int ms = 0;
        auto const digits = option.substr(interval.size());
        auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
        if (error != std::errc() || end != digits.data() + digits.size() || ms < 1 || ms > 10'000)
            return false;
        options.display_interval_ms = ms;
        return true;
    }
    return false;
}

namespace {

class AnsweringSaveChooser final : public SaveChooser {
public:
    explicit AnsweringSaveChooser(std::string path)
        : m_path(std::move(path))
    {
    }
    void choose(SaveRequest const&, std::function<void(std::optional<std::string>)> done) override { done(m_path); }

private:
    std::string m_path;
};

}

std::shared_ptr<SaveChooser> test_save_chooser()
{
    char const* path = std::getenv("STELO_TEST_SAVE_PATH");
    if (!path || !*path)
        return nullptr;
    return std::make_shared<AnsweringSaveChooser>(path);
}

namespace {

// A member of `args` of the expected kind, or `fallback` when it is absent
// or of another kind: a test hook must not be a way to crash the program.
int int_arg(json const& args, char const* key, int fallback)
{
    if (!args.is_object())
        return fallback;
    auto const it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        return fallback;
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 1'000'000));
}

}

// "__test_emit" {"count": N, "threads": T, "event": name, "delayMs": D}:
// after D ms, starts T worker
// threads that each emit N events {"thread": t, "seq": i, "text": …} as
// fast as they can, to check ordering and loss across the bridge.
std::optional<CommandResult> dispatch_test_hook(std::string_view name, json const& args, AppHandle const& app)
{
    if (name == "__test_emit") {
        int const count = int_arg(args, "count", 1);
        int const threads = std::min(int_arg(args, "threads", 1), 16);
        int const delay_ms = int_arg(args, "delayMs", 0);
        std::string event = "test-event";
        if (args.is_object() && args.contains("event") && args["event"].is_string())
            event = args["event"].get<std::string>();
        for (int t = 0; t < threads; ++t) {
            std::thread([app, count, t, event, delay_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                // Markup, a NUL, a line separator and a byte that is not UTF-8.
                std::string const text = "$GPHDT,274.1,T*0B\r\n\"</script>\0\u2028\xff"s;
                for (int i = 0; i < count; ++i)
                    app.emit(event, json { { "thread", t }, { "seq", i }, { "text", text } });
            }).detach();
        }
        return json(nullptr);
    }
    if (name == "__test_echo")
        return args;
    return std::nullopt;
}

}
