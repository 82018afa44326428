// Feeds arbitrary lines to the epoch assembler, each with a rising time.
// Checks what it promises: epochs come in order of arrival, within the
// session they were made in, angles stay in [0, 360), fix qualities in the
// table and positions finite.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/epoch_assembler.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool angle(std::optional<double> value) { return !value || (*value >= 0 && *value < 360); }
bool finite(std::optional<double> value) { return !value || std::isfinite(*value); }

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::int64_t last_ms = -1;
    std::size_t last_session = 0;
    analysis::EpochAssembler assembler(
        [&](analysis::Epoch&& e) {
            check(e.recording_ms >= last_ms && e.session >= last_session);
            last_ms = e.recording_ms;
            last_session = e.session;
            check(!e.fix || static_cast<std::size_t>(*e.fix) < analysis::FIX_QUALITY_COUNT);
            check(finite(e.latitude_deg) && finite(e.longitude_deg) && finite(e.altitude_m) && finite(e.hdop));
            check(angle(e.heading_deg) && angle(e.gnss_heading_deg) && angle(e.attitude_heading_deg)
                && angle(e.magnetic_heading_deg) && angle(e.compass_true_heading_deg));
            for (auto const& s : e.satellites)
                check(static_cast<std::size_t>(s.constellation) < analysis::CONSTELLATION_COUNT);
        },
        20'000);
    std::int64_t ms = 0;
    std::size_t from = 0;
    while (from <= text.size()) {
        auto const end = text.find('\n', from);
        auto const line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        // A line starting with "~" stands for a link lost and found again.
        if (line.starts_with('~'))
            assembler.begin_session();
        else
            assembler.push_line(line, ms);
        ms += static_cast<std::int64_t>(line.size() % 7) * 100;
        if (end == std::string_view::npos)
            break;
        from = end + 1;
    }
    assembler.finish();
    return 0;
}
