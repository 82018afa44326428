#include "web_engine_environment.h"

#include <glib.h>

#include <charconv>
#include <cstring>
#include <mutex>

namespace app {

namespace {

struct EngineVariable {
    char const* name;
    char const* value;
};

// Each was measured with the console under a saturated link.
constexpr EngineVariable VARIABLES[] = {
    // A saturated link leaves a steady trickle of values that live about a
    // second (terminal lines, the chunks they were cut from) in the page's
    // older heap, which the engine sweeps only in a full collection; with
    // generational collection it may let the web process grow by hundreds of
    // megabytes first. The console's heap is a few tens of megabytes, so
    // making every collection a full one keeps the memory flat at no
    // measurable cost.
    { "JSC_useGenerationalGC", "0" },
    // The engine's top compiler takes any function that runs hot enough,
    // the view library's largest among them (a screen redraws 20 times a
    // second under a stream). What it compiled, and what compiling held,
    // kept the web process 5-10 MB larger while streaming, for no CPU saved;
    // smaller functions, the decoder's among them, still get it, so its
    // speed over whole captures stays within noise.
    { "JSC_maximumFTLCandidateBytecodeCost", "2000" },
    // The web view paints on the CPU, so WebKit's DMA-BUF renderer, which
    // hands GPU-composited frames to this process, is never used; started
    // anyway, it sets up a graphics device here that holds about 5 MB.
    { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
};

// The engine's own limit until a smaller one is shown to keep the memory
// lower at no cost.
constexpr unsigned WEB_PROCESS_MEMORY_LIMIT_MB = 0;

std::vector<std::string>& set_here()
{
    static std::vector<std::string> names;
    return names;
}

}

void apply_web_engine_environment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto const& variable : VARIABLES) {
            if (g_getenv(variable.name))
                continue;
            g_setenv(variable.name, variable.value, TRUE);
            set_here().emplace_back(variable.name);
        }
    });
}

std::vector<std::string> const& web_engine_variables_set_here() { return set_here(); }

unsigned web_process_memory_limit_mb()
{
    char const* text = g_getenv("STELO_WEB_MEMORY_LIMIT_MB");
    if (!text || !*text)
        return WEB_PROCESS_MEMORY_LIMIT_MB;
    unsigned value = 0;
    char const* end = text + std::strlen(text);
    auto const [at, error] = std::from_chars(text, end, value);
    if (error != std::errc {} || at != end || value == 0)
        return WEB_PROCESS_MEMORY_LIMIT_MB;
    return value;
}

}
