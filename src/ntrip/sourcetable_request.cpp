/*
 * Asks a caster for its table of sources and turns the reply into a Sourcetable, or into an error
 * text for the user. fetchSourcetable connects, sends the request and hands the stream to a
 * TableRead, which judges the status line, then the headers, then the body. The stages share
 * m_buffer, so bytes that arrive beyond one stage wait there for the next. Reading goes through
 * receive() alone, which is where the time and byte limits are enforced.
 */
#include "sourcetable_request.h"

#include <algorithm>
#include <charconv>

#include "caster_stream.h"
#include "chunked_decoder.h"
#include "utf8_text.h"

namespace ntrip {

namespace {

using Clock = std::chrono::steady_clock;

// Reads are sliced so the time limit is seen even while the caster is silent.
constexpr std::chrono::milliseconds READ_SLICE { 200 };
// Applies to one unfinished line, not to the headers as a whole; their sum is bounded by the byte
// limit in receive().
constexpr std::size_t HEADER_LIMIT = 64 * 1024;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

std::string header_value(std::string_view line)
{
    auto const colon = line.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return app::to_upper_ascii(value);
}

std::string printable(std::string_view bytes)
{
    // The view is copied into a string within this expression, while the decoded temporary it may
    // point into still exists.
    return std::string(app::trim_unicode_whitespace(
        app::decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() })));
}

enum class BodyKind { Unknown, Table, Stream, WebPage };

bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// What the first bytes of a body look like; Unknown while only blanks came.
// Whatever else it holds is read as a table, whose reader passes over
// lines that are not records.
BodyKind sniff_body(std::string_view body)
{
    // Needs everything received so far, not just the latest piece: with "\r\n" in one read and
    // "<html>" in the next, the answer changes from Unknown to WebPage.
    auto const first = std::find_if_not(body.begin(), body.end(), is_blank);
    if (first == body.end())
        return BodyKind::Unknown;
    if (*first == '<')
        return BodyKind::WebPage;
    // RTCM's preamble: the caster streams corrections.
    if (*first == '\xD3')
        return BodyKind::Stream;
    return BodyKind::Table;
}

bool is_record_line(std::string_view line)
{
    for (std::string_view tag : { "STR;", "CAS;", "NET;", "ENDSOURCETABLE" })
        if (starts_with(line, tag))
            return true;
    return false;
}

class TableRead {
public:
    // The clock starts here, after the connection is made and the request sent, so connecting does
    // not eat into limits.time.
    TableRead(CasterStream& stream, SourcetableLimits const& limits)
        : m_stream(stream)
        , m_limits(limits)
        , m_deadline(Clock::now() + limits.time)
    {
    }

    app::Result<Sourcetable> run()
    {
        auto status = read_line();
        if (!status)
            return app::failure(status.error());
        if (auto verdict = judge_status_line(*status); !verdict)
            return app::failure(verdict.error());
        for (;;) {
            auto header = read_line();
            if (!header)
                return app::failure(header.error());
            if (header->empty())
                break;
            // A caster that sends no headers starts its table at once.
            if (is_record_line(*header)) {
                // The line was already taken out of the buffer, so it goes back with its line feed
                // for the table reader to see as the first line of the body.
                m_buffer.insert(0, *header + "\n");
                break;
            }
            if (auto verdict = judge_header(*header); !verdict)
                return app::failure(verdict.error());
        }
        return read_body();
    }

private:
    // One line from the buffer, reading more as needed; empty once closed.
    app::Result<std::string> read_line()
    {
        for (;;) {
            // Looked for before the size check, so a large read full of short lines passes; only a
            // line still without its end can be too long.
            auto const lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (m_buffer.size() > HEADER_LIMIT)
                return app::failure("Réponse caster inattendue: en-têtes trop longs");
            // The rest without a line feed counts as a last line. Later calls return an empty
            // line, which also ends the header loop in run().
            if (m_closed) {
                std::string line = std::move(m_buffer);
                m_buffer.clear();
                return line;
            }
            if (auto more = receive(); !more)
                return app::failure(more.error());
        }
    }

    app::Status receive()
    {
        auto const now = Clock::now();
        if (now >= m_deadline)
            return app::failure(sourcetable_too_slow(m_limits));
        // Waits for the time left, but at most one slice and at least 1 ms. With 50 ms left the
        // wait is 50 ms; with 0.4 ms left the cast gives 0, which is raised to 1.
        m_stream.set_receive_timeout(std::min(READ_SLICE,
            std::max(std::chrono::milliseconds(1),
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now))));
        std::uint8_t chunk[16384];
        auto const outcome = m_stream.read(chunk, nullptr);
        switch (outcome.status) {
        case ReadStatus::Data:
            // Counts raw bytes, including headers and chunk framing. A reply of exactly the limit
            // passes.
            m_received += outcome.size;
            if (m_received > m_limits.bytes)
                return app::failure(sourcetable_too_large(m_limits));
            m_buffer.append(reinterpret_cast<char const*>(chunk), outcome.size);
            return {};
        case ReadStatus::Closed: m_closed = true; return {};
        case ReadStatus::TimedOut:
        // A silent slice is no error: the caller loops and calls again, and the deadline check at
        // the top decides when to give up.
        case ReadStatus::Stopped: return {};
        case ReadStatus::Failed: break;
        }
        return app::failure("Lecture de la table des sources interrompue: " + outcome.reason);
    }

    app::Status judge_status_line(std::string const& line)
    {
        std::string const shown = printable(line);
        std::string const upper = app::to_upper_ascii(shown);
        if (starts_with(upper, "SOURCETABLE 200"))
            return {};
        if (starts_with(upper, "HTTP/1.1 200") || starts_with(upper, "HTTP/1.0 200")) {
            // Remembered because Transfer-Encoding is honoured only after an HTTP status line, not
            // after "SOURCETABLE 200".
            m_http = true;
            return {};
        }
        if (starts_with(upper, "ICY 200"))
            return app::failure(SOURCETABLE_STREAM_REPLY);
        if (starts_with(upper, "<"))
            return app::failure(SOURCETABLE_WEB_PAGE_REPLY);
        // Refusals read as they do for a stream: credentials, access, absence.
        return classifyCasterReply(shown.substr(0, REPLY_LINE_LIMIT));
    }

    app::Status judge_header(std::string_view line)
    {
        std::string const name = app::to_upper_ascii(line.substr(0, line.find(':')));
        std::string const value = header_value(line);
        if (name == "CONTENT-TYPE") {
            if (contains(value, "GNSS/DATA") || contains(value, "OCTET-STREAM"))
                return app::failure(SOURCETABLE_STREAM_REPLY);
            if (contains(value, "HTML"))
                return app::failure(SOURCETABLE_WEB_PAGE_REPLY);
        } else if (name == "TRANSFER-ENCODING" && m_http) {
            m_chunked = isChunkedEncodingHeader(std::string(line));
        } else if (name == "CONTENT-LENGTH") {
            std::size_t length = 0;
            auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // A length that is not a number or overflows is left unset, and the body then runs to
            // the end mark or the close.
            if (error == std::errc() && end != value.data())
                m_content_length = length;
        }
        return {};
    }

    app::Result<Sourcetable> read_body()
    {
        // Chunk framing marks the end of the body itself, and body_bytes counts decoded bytes, so
        // a declared length must not cut it.
        if (m_chunked)
            m_content_length.reset();
        SourcetableReader reader;
        std::string sniffed;
        bool any_content = false;
        bool judged = false;
        std::size_t body_bytes = 0;
        // The first pass works on what the header stage left in the buffer; reading comes last, so
        // a table that is already complete never waits for the caster.
        for (;;) {
            std::string payload;
            if (m_chunked) {
                if (!m_chunks.feed(m_buffer, payload))
                    return app::failure("Table des sources illisible: découpage HTTP invalide");
            } else {
                payload = std::move(m_buffer);
                // Drops bytes past the declared length. With 100 declared and 90 counted, a
                // payload of 30 is cut to 10. The subtraction cannot wrap, since the loop ends
                // once the length is reached.
                if (m_content_length && body_bytes + payload.size() > *m_content_length)
                    payload.resize(*m_content_length - body_bytes);
            }
            // Gives the moved-from string a defined, empty state before receive() appends to it.
            m_buffer.clear();
            body_bytes += payload.size();
            any_content
                = any_content || std::any_of(payload.begin(), payload.end(), [](char c) { return !is_blank(c); });
            if (!judged) {
                // Held back until the kind is known, so blanks ahead of the first real byte still
                // reach the reader, in order.
                sniffed += payload;
                switch (sniff_body(sniffed)) {
                case BodyKind::Unknown:
                    if (!m_closed)
                        break;
                    [[fallthrough]];
                case BodyKind::Table:
                    judged = true;
                    reader.feed(sniffed);
                    sniffed.clear();
                    break;
                case BodyKind::Stream: return app::failure(SOURCETABLE_STREAM_REPLY);
                case BodyKind::WebPage: return app::failure(SOURCETABLE_WEB_PAGE_REPLY);
                }
            } else {
                reader.feed(payload);
            }
            // The end mark is enough by itself, so a caster that keeps the connection open does
            // not hold up the result.
            bool const complete = reader.ended() || (m_chunked && m_chunks.done())
                || (m_content_length && body_bytes >= *m_content_length);
            if (complete || m_closed)
                break;
            if (auto more = receive(); !more)
                return app::failure(more.error());
        }
        // Reached when the body completes with nothing but blanks in it.
        if (!judged)
            reader.feed(sniffed);
        reader.finish();
        Sourcetable const& table = reader.table();
        bool const nothing_read = table.mountpoints.empty() && table.casters.empty() && table.networks.empty()
            && table.skipped == 0 && !reader.ended();
        // A body with text but no record, skipped line or end mark is some other reply. An empty
        // or blank body gives an empty table instead of an error.
        if (nothing_read && any_content)
            return app::failure(SOURCETABLE_OTHER_REPLY);
        return reader.take();
    }

    CasterStream& m_stream;
    SourcetableLimits m_limits;
    Clock::time_point m_deadline;
    std::string m_buffer;
    std::size_t m_received { 0 };
    bool m_closed { false };
    bool m_http { false };
    bool m_chunked { false };
    std::optional<std::size_t> m_content_length;
    ChunkedDecoder m_chunks;
};

std::string whole_or_decimal(double value)
{
    // std::to_string writes six decimals: 2.5 gives "2.500000" and then "2.5". For 10 the zeros go
    // only as far as the point, which is removed next, leaving "10" and not "1".
    std::string text = std::to_string(value);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

}

std::string sourcetable_too_slow(SourcetableLimits const& limits)
{
    return "Table des sources trop lente: incomplète après " + whole_or_decimal(limits.time.count() / 1000.0) + " s";
}

std::string sourcetable_too_large(SourcetableLimits const& limits)
{
    return "Table des sources trop volumineuse: plus de "
        + whole_or_decimal(static_cast<double>(limits.bytes) / (1024.0 * 1024.0)) + " Mo";
}

app::Status validateSourcetableSettings(NtripSettings const& settings)
{
    if (settings.host.empty())
        return app::failure("Serveur NTRIP manquant");
    return {};
}

app::Result<Sourcetable> fetchSourcetable(NtripSettings settings, SourcetableLimits limits)
{
    // Changes only this function's copy of the settings. The request must name no mountpoint to
    // get the table.
    settings.mountPoint.clear();
    auto stream = connectCaster(settings);
    if (!stream)
        return app::failure(stream.error());
    if (auto sent = sendCasterRequest(**stream, settings); !sent)
        return app::failure(sent.error());
    return TableRead(**stream, limits).run();
}

}
