#include "recording_loader.h"

#include <algorithm>
#include <charconv>

#include "json_limits.h"

namespace app {

namespace {

constexpr std::uint64_t DEFAULT_BAUD = 115200;
// Without an index the bytes are paced in steps of this long.
constexpr std::uint64_t FALLBACK_STEP_MS = 10;

template<typename Number>
bool parse_number(std::string_view text, Number& value)
{
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The time at which a line at `bytes_per_second` has carried `offset` bytes,
// without overflow for any offset.
std::int64_t line_time_ms(std::uint64_t offset, std::uint64_t bytes_per_second)
{
    constexpr auto LATEST = static_cast<std::uint64_t>(INT64_MAX);
    std::uint64_t const whole = offset / bytes_per_second;
    if (whole > LATEST / 1000 - 1)
        return INT64_MAX;
    // part < bytes_per_second, so part * 1000 overflows only for a speed
    // beyond any line's: the division is then taken first.
    std::uint64_t const part = offset % bytes_per_second;
    std::uint64_t const part_ms
        = part <= UINT64_MAX / 1000 ? part * 1000 / bytes_per_second : part / (bytes_per_second / 1000 + 1);
    return static_cast<std::int64_t>(whole * 1000 + part_ms);
}

}

Result<json> parse_recording_metadata(std::string_view text)
{
    auto value = parse_bounded_json(text);
    if (!value)
        return failure(value.error());
    if (!value->is_object())
        return failure("pas un objet JSON");
    return value;
}

Result<std::vector<std::string>> antenna_file_names(json const& metadata)
{
    std::vector<std::string> names;
    auto const files = metadata.find("files");
    if (files != metadata.end() && files->is_object()) {
        auto const antenna = files->find("antenna");
        if (antenna != files->end() && antenna->is_array()) {
            for (auto const& name : *antenna) {
                if (!name.is_string())
                    continue;
                auto const& text = name.get_ref<std::string const&>();
                if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos
                    || text.find('\0') != std::string::npos)
                    continue;
                if (names.size() == MAX_STREAM_FILES)
                    return failure("plus de " + std::to_string(MAX_STREAM_FILES) + " fichiers");
                names.push_back(text);
            }
        }
    }
    if (names.empty())
        names.emplace_back("antenna.nmea");
    return names;
}

std::uint64_t recorded_baud(json const& metadata)
{
    auto const baud = metadata.find("baud");
    if (baud != metadata.end() && baud->is_number_unsigned() && baud->get<std::uint64_t>() > 0)
        return baud->get<std::uint64_t>();
    return DEFAULT_BAUD;
}

TimingIndex::TimingIndex(std::uint64_t total_bytes, std::size_t max_rows)
    : m_total(total_bytes)
    , m_max_rows(std::max<std::size_t>(2, max_rows & ~std::size_t { 1 }))
{
}

void TimingIndex::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const newline = bytes.find('\n');
        auto const piece = bytes.substr(0, newline);
        if (!m_overlong && m_line.size() + piece.size() <= MAX_INDEX_LINE)
            m_line.append(piece);
        else
            m_overlong = true;
        if (newline == std::string_view::npos)
            return;
        bytes.remove_prefix(newline + 1);
        if (!m_overlong)
            take_line(m_line);
        m_line.clear();
        m_overlong = false;
    }
}

void TimingIndex::take_line(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    auto const a = line.find(',');
    auto const b = line.rfind(',');
    if (a == std::string_view::npos || a == b || line.substr(a + 1, b - a - 1) != "antenna")
        return;
    TimingRow row {};
    if (!parse_number(line.substr(0, a), row.ms) || !parse_number(line.substr(b + 1), row.end))
        return;
    if (row.ms < 0 || row.end > m_total
        || (!m_rows.empty() && (row.ms < m_rows.back().ms || row.end <= m_rows.back().end)))
        return;
    push(row);
}

void TimingIndex::push(TimingRow row)
{
    if (m_rows.size() >= m_max_rows) {
        // Every second row goes: the bytes of a row dropped arrive with the
        // next one, a step later. The bound is even, so the last row stays.
        std::size_t kept = 0;
        for (std::size_t k = 1; k < m_rows.size(); k += 2)
            m_rows[kept++] = m_rows[k];
        m_rows.resize(kept);
    }
    m_rows.push_back(row);
}

std::vector<TimingRow> TimingIndex::finish(std::uint64_t baud)
{
    if (m_rows.empty() && m_total > 0) {
        std::uint64_t const bytes_per_second = std::max<std::uint64_t>(1, baud / 10);
        std::uint64_t step = std::max<std::uint64_t>(1, bytes_per_second * FALLBACK_STEP_MS / 1000);
        // Whatever the files claim, the rows stay within the bound.
        step = std::max<std::uint64_t>(step, m_total / (m_max_rows - 1) + 1);
        for (std::uint64_t end = 0; end < m_total;) {
            end = m_total - end > step ? end + step : m_total;
            m_rows.push_back({ line_time_ms(end, bytes_per_second), end });
        }
    } else if (!m_rows.empty() && m_rows.back().end < m_total) {
        // Bytes written after the last row (the program stopped between the
        // two writes) belong to the last moment.
        push({ m_rows.back().ms, m_total });
    }
    return std::move(m_rows);
}

std::int64_t last_index_time(std::string_view tail)
{
    // Only rows ended by a newline are complete.
    auto const end = tail.rfind('\n');
    if (end == std::string_view::npos)
        return 0;
    tail = tail.substr(0, end);
    auto const start = tail.rfind('\n');
    std::string_view const row = start == std::string_view::npos ? tail : tail.substr(start + 1);
    std::int64_t ms = 0;
    auto const comma = row.find(',');
    if (!parse_number(row.substr(0, comma), ms) || ms < 0)
        return 0;
    return ms;
}

}
