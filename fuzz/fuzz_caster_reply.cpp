// A caster's reply as the client reads it: the first line, its verdict,
// the header lines of an HTTP reply, then the correction bytes. The reply
// arrives in reads of varying sizes. Checks that the line is shown as valid
// UTF-8 without line breaks or surrounding blanks, that nothing after the
// line is consumed, that acceptance follows the status line alone, and
// that the stream after the headers still yields only good frames.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ntrip/caster_stream.h"
#include "ntrip/chunked_decoder.h"
#include "ntrip/rtcm_frames.h"

namespace {

using fuzz::check;

// Serves fixed bytes, at most `step` per read, then reports the end.
class ReplayStream final : public ntrip::CasterStream {
public:
    ReplayStream(std::string_view bytes, std::size_t step)
        : m_bytes(bytes)
        , m_step(step)
    {
    }

    ntrip::ReadOutcome read(std::span<std::uint8_t> buffer, std::atomic<bool> const*) override
    {
        if (m_at == m_bytes.size())
            return { ntrip::ReadStatus::Closed, 0, {} };
        std::size_t const n = std::min({ buffer.size(), m_step, m_bytes.size() - m_at });
        std::copy_n(m_bytes.data() + m_at, n, buffer.data());
        m_at += n;
        return { ntrip::ReadStatus::Data, n, {} };
    }
    app::Status write_all(std::span<std::uint8_t const>, std::atomic<bool> const*, std::chrono::milliseconds) override
    {
        return {};
    }
    app::Status flush() override { return {}; }
    void set_receive_timeout(std::chrono::milliseconds) override { }
    bool is_tls() const override { return false; }
    app::Result<std::unique_ptr<ntrip::TcpSocket>> duplicate_socket() override { return app::failure("none"); }

    std::size_t position() const { return m_at; }

private:
    std::string_view m_bytes;
    std::size_t m_step;
    std::size_t m_at = 0;
};

// Where the first line ends, counted as the client reads: carriage returns
// are skipped and do not count towards the line's length limit.
std::size_t first_line_end(std::string_view bytes)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (kept == ntrip::REPLY_LINE_LIMIT)
            return i;
        if (bytes[i] == '\n')
            return i + 1;
        if (bytes[i] != '\r')
            ++kept;
    }
    return bytes.size();
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::size_t const step = 1 + data[0] % 64;
    std::string_view const reply(reinterpret_cast<char const*>(data + 1), size - 1);
    ReplayStream stream(reply, step);

    std::string const line = ntrip::readReplyLine(stream);
    check(stream.position() == first_line_end(reply), "the line is read up to its line feed and no further");
    check(fuzz::is_valid_utf8(line), "the reply line is valid UTF-8");
    check(line.find_first_of("\r\n") == std::string::npos, "the reply line holds no line break");
    check(line.empty() || (!is_blank(line.front()) && !is_blank(line.back())), "the reply line is trimmed");
    check(line.size() <= 3 * ntrip::REPLY_LINE_LIMIT, "the reply line is bounded");

    auto const verdict = ntrip::classifyCasterReply(line);
    std::string const status = upper(line);
    bool const ok_status
        = status.starts_with("ICY 200") || status.starts_with("HTTP/1.1 200") || status.starts_with("HTTP/1.0 200");
    check(verdict.has_value() == ok_status, "accepted exactly on a 200 status line");
    if (!verdict) {
        check(fuzz::is_valid_utf8(verdict.error()), "the failure text is valid UTF-8");
        return 0;
    }

    std::size_t const before_headers = stream.position();
    bool const chunked = ntrip::skipReplyHeaders(stream, line);
    if (!status.starts_with("HTTP/"))
        check(stream.position() == before_headers, "after an ICY reply the data starts at once");
    check(status.starts_with("HTTP/") || !chunked, "only an HTTP reply comes in chunks");
    std::optional<ntrip::ChunkedDecoder> chunks;
    if (chunked)
        chunks.emplace();
    std::string unchunked;

    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> receive(4096);
    std::uint64_t crc_errors = 0;
    for (;;) {
        auto const outcome = stream.read(receive, nullptr);
        if (outcome.status != ntrip::ReadStatus::Data)
            break;
        std::span<std::uint8_t const> data(receive.data(), outcome.size);
        if (chunks) {
            unchunked.clear();
            bool const well_formed
                = chunks->feed({ reinterpret_cast<char const*>(data.data()), data.size() }, unchunked);
            check(unchunked.size() <= data.size(), "chunk data is never more than what came");
            if (!well_formed)
                break;
            data = { reinterpret_cast<std::uint8_t const*>(unchunked.data()), unchunked.size() };
        }
        buffer.insert(buffer.end(), data.begin(), data.end());
        for (auto const& frame : ntrip::extractRtcmFrames(buffer, crc_errors)) {
            check(frame.size() >= ntrip::RTCM_MIN_FRAME_LENGTH && frame.size() <= ntrip::RTCM_MAX_FRAME_LENGTH,
                "a frame has a frame's length");
            check(frame[0] == 0xD3, "a frame starts with its preamble");
        }
    }
    return 0;
}
