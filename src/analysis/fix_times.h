#pragma once

// How long the receiver took to fix, and how it held, over each link
// session of a recording.
//
// Definitions (the console's live figures use the same):
//   first fix        from the link coming up (the session's first line) to
//                    its first epoch with a position fix (GGA quality 1 to 5);
//   to float, fixed  from the moment corrections start reaching the antenna
//                    to the first epoch in RTK float or better (quality 5 or
//                    4), and in RTK fixed (4). Measured for each run of
//                    corrections: the recording's first run is a "start",
//                    each later one (after no frame for CORRECTION_GAP_MS)
//                    a "resume". A run that ends before a fix leaves it
//                    unreached;
//   shares           the session's time in each fix quality: each epoch's fix
//                    holds until the next epoch, for at most EPOCH_HOLD_MS;
//                    the rest, and the time before the first epoch, is no fix;
//   longest fixed    the longest stretch of consecutive RTK fixed epochs
//                    (broken by another fix or a silence of EPOCH_HOLD_MS);
//   timeline         the fix quality over the session as merged segments.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "epoch.h"

namespace analysis {

// Corrections are interrupted once no frame has reached the antenna for this long.
inline constexpr std::int64_t CORRECTION_GAP_MS = 10'000;
// An epoch's fix stands for at most this long without a next epoch.
inline constexpr std::int64_t EPOCH_HOLD_MS = 5000;

struct CorrectionRun {
    enum class Kind : std::uint8_t { Start, Resume };
    Kind kind = Kind::Start;
    // When corrections started reaching the antenna (recording ms).
    std::int64_t at_ms = 0;
    // From at_ms to the first float-or-better epoch, and to the first fixed one.
    std::optional<std::int64_t> to_float_ms;
    std::optional<std::int64_t> to_fixed_ms;
};

struct FixSegment {
    FixQuality fix = FixQuality::None;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

struct SessionFixTimes {
    // The link came up (recording ms).
    std::int64_t start_ms = 0;
    // From start_ms to the first fix; none without a fix.
    std::optional<std::int64_t> first_fix_ms;
    std::vector<CorrectionRun> runs;
    // Milliseconds per fix quality; they add up to session_ms.
    std::array<std::int64_t, FIX_QUALITY_COUNT> share_ms {};
    std::int64_t session_ms = 0;
    std::int64_t longest_fixed_ms = 0;
    std::vector<FixSegment> timeline;
};

// One entry per link session. `session_starts_ms` comes from the reading
// (RecordingRead), `corrections_ms` from read_correction_times (rising).
std::vector<SessionFixTimes> fix_times(std::span<Epoch const> epochs, std::span<std::int64_t const> session_starts_ms,
    std::span<std::int64_t const> corrections_ms);

}
