#include "test_hooks.h"

#include <chrono>
#include <thread>

namespace app {

// "__test_emit" {"count": N, "threads": T, "event": name, "delayMs": D}:
// after D ms, starts T worker
// threads that each emit N events {"thread": t, "seq": i, "text": …} as
// fast as they can, to check ordering and loss across the bridge.
std::optional<CommandResult> dispatch_test_hook(std::string_view name, json const& args, AppHandle const& app)
{
    if (name == "__test_emit") {
        int const count = args.value("count", 1);
        int const threads = args.value("threads", 1);
        int const delay_ms = args.value("delayMs", 0);
        std::string const event = args.value("event", std::string("test-event"));
        for (int t = 0; t < threads; ++t) {
            std::thread([app, count, t, event, delay_ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                for (int i = 0; i < count; ++i)
                    app.emit(event, json { { "thread", t }, { "seq", i }, { "text", "$GPHDT,274.1,T*0B\r\n\"</script>" } });
            }).detach();
        }
        return json(nullptr);
    }
    if (name == "__test_echo")
        return args;
    return std::nullopt;
}

}
