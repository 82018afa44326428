#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "injection_sink.h"
#include "locked.h"

namespace ntrip {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The latest GGA sentence the console handed over; every stream and
// uploader shares this one slot and only copies its content.
using GgaSlot = std::shared_ptr<app::Locked<std::optional<std::string>>>;

// The running correction stream, if any, the latest GGA line and where
// injection lines go.
struct NtripSession {
    std::shared_ptr<InjectionSink> injection;
    GgaSlot latestGga { std::make_shared<app::Locked<std::optional<std::string>>>() };
    // Stop signal of the most recently started stream; absent before the
    // first start and after a stop. A raised flag is never lowered.
    StopFlag stopFlag;
};

}
