// The sent stream's correction lines and their times, from the recording's
// index: the same layout as the antenna's stream.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json_limits.h"
#include "recording_epochs.h"
#include "recording_files.h"
#include "recording_loader.h"

namespace analysis {

namespace {

constexpr std::string_view CORRECTION_PREFIX = "RTCM ";
constexpr std::size_t BLOCK_BYTES = 1u << 20;
// Of a line, only its start is looked at: a longer one (binary noise) is
// kept cut, though its length still counts.
constexpr std::size_t MAX_KEPT_LINE = 4096;

struct Row {
    std::int64_t ms;
    std::uint64_t end;
};

// Calls `visit(line, length)` for each line of `file` up to the size it had
// when opened, a last one without a line break included: `line` is its start
// (without the break), `length` its whole length. `visit` returns false to
// stop.
template<typename Visit>
void for_each_line(app::ReadableFile& file, Visit const& visit)
{
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_BYTES, file.size())), '\0');
    std::string line;
    std::uint64_t length = 0;
    for (std::uint64_t offset = 0; offset < file.size();) {
        std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.size() - offset));
        auto const got = file.read_at(offset, { reinterpret_cast<std::uint8_t*>(block.data()), want });
        if (!got || *got == 0)
            break;
        offset += *got;
        std::string_view rest(block.data(), *got);
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            if (line.size() < MAX_KEPT_LINE)
                line.append(rest.substr(0, std::min(end, MAX_KEPT_LINE - line.size())));
            if (!visit(std::string_view(line), length + end))
                return;
            line.clear();
            length = 0;
            rest.remove_prefix(end + 1);
        }
        if (line.size() < MAX_KEPT_LINE)
            line.append(rest.substr(0, std::min(rest.size(), MAX_KEPT_LINE - line.size())));
        length += rest.size();
    }
    if (length > 0)
        visit(std::string_view(line), length);
}

std::vector<Row> sent_rows(std::string const& folder)
{
    std::vector<Row> rows;
    auto index = app::open_readable_file(folder + "/index.csv");
    if (!index)
        return rows;
    for_each_line(**index, [&](std::string_view line, std::uint64_t) {
        auto const a = line.find(',');
        auto const b = line.rfind(',');
        if (a == std::string::npos || a == b || line.substr(a + 1, b - a - 1) != "sent")
            return true;
        try {
            Row const row { std::stoll(std::string(line.substr(0, a))), std::stoull(std::string(line.substr(b + 1))) };
            if (rows.empty() || (row.ms >= rows.back().ms && row.end > rows.back().end))
                rows.push_back(row);
        } catch (...) {
            // Not a row.
        }
        return true;
    });
    return rows;
}

std::vector<std::string> sent_file_names(std::string const& folder)
{
    std::vector<std::string> names;
    if (auto const text = app::read_small_file(folder + "/metadata.json", app::MAX_DOCUMENT_BYTES))
        if (auto const meta = app::parse_recording_metadata(*text)) {
            auto const files = meta->find("files");
            if (files != meta->end() && files->is_object())
                if (auto const sent = files->find("sent"); sent != files->end() && sent->is_array())
                    for (auto const& name : *sent)
                        if (name.is_string() && name.get<std::string>().find('/') == std::string::npos)
                            names.push_back(name.get<std::string>());
        }
    if (names.empty())
        names.emplace_back("sent.txt");
    return names;
}

}

app::Result<std::vector<std::int64_t>> read_correction_times(std::string const& folder)
{
    auto const names = sent_file_names(folder);
    auto const rows = sent_rows(folder);
    std::vector<std::int64_t> times;
    std::uint64_t offset = 0;
    std::size_t row = 0;
    bool past_index = false;
    for (auto const& name : names) {
        auto file = app::open_readable_file(folder + "/" + name);
        if (!file)
            break;
        for_each_line(**file, [&](std::string_view line, std::uint64_t length) {
            offset += length + 1;
            if (!line.starts_with(CORRECTION_PREFIX))
                return true;
            while (row < rows.size() && rows[row].end < offset)
                ++row;
            if (row == rows.size()) {
                past_index = true; // not known when it went
                return false;
            }
            times.push_back(rows[row].ms);
            return true;
        });
        if (past_index)
            break;
    }
    return times;
}

}
