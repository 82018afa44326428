#include "web_engine_environment.h"

#include <glib.h>

#include <mutex>

namespace app {

namespace {

struct EngineVariable {
    char const* name;
    char const* value;
};

// Each measured with the console under a saturated link; see the comments.
constexpr EngineVariable VARIABLES[] = {
    // A saturated link leaves a steady trickle of values that live about a
    // second (terminal lines, the chunks they were cut from) in the page's
    // older heap, which the engine sweeps only in a full collection; with
    // generational collection it may let the web process grow by hundreds of
    // megabytes first. The console's heap is a few tens of megabytes, so
    // making every collection a full one keeps the memory flat at no
    // measurable cost.
    { "JSC_useGenerationalGC", "0" },
    // The web view paints on the CPU, so WebKit's DMA-BUF renderer, which
    // hands GPU-composited frames to this process, is never used; started
    // anyway, it sets up a graphics device here that holds about 5 MB.
    { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" },
    // The web process allocates on the system's allocator instead of the
    // engine's own. The engine's returns freed pages to the system within a
    // fraction of a second and takes them back at the next redraw: under a
    // saturated link that is some thousand page hand-overs a second, each a
    // system call and a fault, about a third of the web process's time while
    // the terminal scrolls. What the engine's allocator adds against hostile
    // web content buys nothing here: the view only ever shows the console
    // embedded in this program (the shell refuses navigation elsewhere). Any
    // value turns it on.
    { "Malloc", "1" },
    // With one arena per thread, the system allocator kept some 20 MB more
    // of freed memory in the web process over a long stream; a single arena
    // keeps the difference to the engine's allocator under 10 MB, at no
    // measurable cost in time (the page's work is on one thread).
    { "GLIBC_TUNABLES", "glibc.malloc.arena_max=1" },
};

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

std::vector<std::string> const& web_engine_variables_set_here()
{
    return set_here();
}

}
