/*
 * Loads a recording folder into memory and replays its antenna and sent streams as one sequence of
 * timed lines. read_recording_folder starts with the metadata, because it names the files of each
 * stream, then joins those files and reads the index that ties byte offsets to milliseconds.
 * for_each_line then runs one LineCursor over each stream and merges the two by time. The cursors
 * and the lines they hand out point into the RecordingFolder, so it must stay alive and unchanged
 * during the walk.
 */
#include "recording_lines.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "json_limits.h"
#include "recording_files.h"
#include "recording_loader.h"

namespace report {

namespace {

// A report reads at most this much of one stream: a commissioning session
// lasts an hour or so, far below it.
constexpr std::uint64_t MAX_STREAM_BYTES = 1'500'000'000;

// Opened without following a link or waiting on a FIFO, regular files only.
app::Result<std::string> read_file(std::string const& path)
{
    // The French message serves callers that pass errors on; read_stream and the index read look
    // only at whether the read worked.
    auto text = app::read_small_file(path, MAX_STREAM_BYTES);
    if (!text)
        return app::failure("fichier illisible " + path + " (" + text.error() + ")");
    return text;
}

// The stream's files as the metadata names them (plain names inside the
// folder only), else the first file's usual name.
std::string read_stream(std::string const& folder, app::json const& metadata, char const* stream, char const* first)
{
    // Names come from the metadata on disk, so one holding a slash, or being "." or "..", is
    // dropped: joined to the folder it could point elsewhere.
    std::vector<std::string> names;
    auto const files = metadata.find("files");
    if (files != metadata.end() && files->is_object()) {
        auto const list = files->find(stream);
        if (list != files->end() && list->is_array())
            for (auto const& name : *list)
                if (name.is_string()) {
                    auto const& text = name.get_ref<std::string const&>();
                    if (!text.empty() && text.find('/') == std::string::npos && text != "." && text != "..")
                        names.push_back(text);
                }
    }
    // Also reached when the list exists but every entry in it was rejected.
    if (names.empty())
        names.emplace_back(first);
    // Parts are joined with nothing between them, so a line cut at a file boundary becomes whole
    // again and index offsets count over the joined bytes. A first part that cannot be read gives
    // an empty stream, not an error.
    std::string out;
    for (auto const& name : names) {
        auto part = read_file(folder + "/" + name);
        if (!part)
            break; // a later part without the earlier one has no place
        out += *part;
    }
    return out;
}

// from_chars stops at the first character that does not fit, so the end check is what refuses
// "12x". Empty text and a number too large for T fail through ec.
template<typename T>
bool parse_whole(std::string_view text, T& value)
{
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Takes rows of time, stream and offset: "1500,antenna,4096" adds the pair (4096, 1500) to
// antenna_times. Rows that do not parse are skipped one by one, so the good rows around them still
// count.
void read_index(std::string const& text, RecordingFolder& out)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto const a = line.find(',');
        // Without a first comma, npos is carried over, since npos + 1 would wrap to 0 and search
        // from the start again. Everything after the second comma is the offset, so a row with a
        // fourth column fails to parse.
        auto const b = a == std::string_view::npos ? a : line.find(',', a + 1);
        if (b == std::string_view::npos)
            continue;
        std::int64_t ms = 0;
        std::uint64_t offset = 0;
        if (!parse_whole(line.substr(0, a), ms) || !parse_whole(line.substr(b + 1), offset) || ms < 0)
            continue; // the header, or a damaged row
        auto const stream = line.substr(a + 1, b - a - 1);
        // Rows of other streams are dropped, as only these two are replayed line by line.
        auto* times = stream == "antenna" ? &out.antenna_times : stream == "sent" ? &out.sent_times : nullptr;
        if (times)
            times->emplace_back(offset, ms);
    }
    // A damaged index may be out of order; times never go back.
    for (auto* times : { &out.antenna_times, &out.sent_times }) {
        // LineCursor walks the rows forward only and needs them by rising offset; the stable sort
        // keeps file order where offsets are equal.
        std::stable_sort(times->begin(), times->end(), [](auto const& x, auto const& y) { return x.first < y.first; });
        // A running maximum: times 100, 90, 120 become 100, 100, 120.
        std::int64_t latest = 0;
        for (auto& row : *times)
            latest = row.second = std::max(latest, row.second);
    }
}

// Steps through one stream a line at a time. The constructor already moves to the first line, so
// ms() and text() describe a line whenever done() is false.
class LineCursor {
public:
    LineCursor(std::string const& bytes, std::vector<std::pair<std::uint64_t, std::int64_t>> const& times)
        : m_bytes(bytes)
        , m_times(times)
    {
        advance();
    }

    bool done() const { return m_done; }
    std::int64_t ms() const { return m_ms; }
    std::string_view text() const { return m_text; }

    void advance()
    {
        // Loops past blank lines; they still move m_row and m_ms forward.
        for (;;) {
            if (m_pos >= m_bytes.size()) {
                m_done = true;
                return;
            }
            auto end = m_bytes.find('\n', m_pos);
            if (end == std::string::npos)
                end = m_bytes.size();
            std::string_view text(m_bytes.data() + m_pos, end - m_pos);
            // The offset of the line break itself. With rows (10, 0) and (25, 200), a line ending
            // at 18 skips the first row and gets 200 ms. Offsets and line ends both rise, so m_row
            // never needs to go back.
            std::uint64_t const line_end = end;
            m_pos = end + 1;
            while (!text.empty() && (text.back() == '\r' || text.back() == '\0'))
                text.remove_suffix(1);
            // The time of the first index row that covers the line's end.
            while (m_row < m_times.size() && m_times[m_row].first < line_end)
                ++m_row;
            // Lines beyond the last row keep its time, and with no rows at all m_ms stays 0.
            if (m_row < m_times.size())
                m_ms = m_times[m_row].second;
            else if (!m_times.empty())
                m_ms = m_times.back().second;
            if (text.empty())
                continue;
            m_text = text;
            return;
        }
    }

private:
    std::string const& m_bytes;
    std::vector<std::pair<std::uint64_t, std::int64_t>> const& m_times;
    std::size_t m_pos = 0;
    std::size_t m_row = 0;
    std::int64_t m_ms = 0;
    std::string_view m_text;
    bool m_done = false;
};

}

app::Result<RecordingFolder> read_recording_folder(std::string const& folder)
{
    auto meta_text = app::read_small_file(folder + "/metadata.json", app::MAX_DOCUMENT_BYTES);
    if (!meta_text)
        return app::failure("Ce dossier n'est pas un enregistrement (metadata.json illisible) : " + folder);
    auto metadata = app::parse_recording_metadata(*meta_text);
    if (!metadata)
        return app::failure("Ce dossier n'est pas un enregistrement (metadata.json invalide) : " + folder);
    RecordingFolder out;
    out.folder = folder;
    out.metadata = std::move(*metadata);
    out.antenna = read_stream(folder, out.metadata, "antenna", "antenna.nmea");
    out.sent = read_stream(folder, out.metadata, "sent", "sent.txt");
    out.caster = read_stream(folder, out.metadata, "caster", "caster.rtcm3");
    // A failed index read leaves both time lists empty. All lines then stand at 0 ms, and the
    // merge gives the whole sent stream before the antenna's.
    if (auto index = read_file(folder + "/index.csv"))
        read_index(*index, out);
    // Only the antenna stream is required; sent and caster may be empty.
    if (out.antenna.empty())
        return app::failure("Cet enregistrement ne contient aucune donnée de l'antenne : " + folder);
    return out;
}

void for_each_line(RecordingFolder const& recording, std::function<void(TimedLine const&)> const& visit)
{
    LineCursor antenna(recording.antenna, recording.antenna_times);
    LineCursor sent(recording.sent, recording.sent_times);
    while (!antenna.done() || !sent.done()) {
        // The strict comparison is what hands a tie to the sent stream. Once one stream is done,
        // the other is taken whatever its time.
        bool const take_antenna = !antenna.done() && (sent.done() || antenna.ms() < sent.ms());
        auto& cursor = take_antenna ? antenna : sent;
        visit({ take_antenna ? LineStream::Antenna : LineStream::Sent, cursor.ms(), cursor.text() });
        cursor.advance();
    }
}

}
