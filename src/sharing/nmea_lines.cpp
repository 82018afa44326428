/*
 * Turns received bytes into checked sentences and frames outgoing ones. The splitter keeps an
 * unfinished line between calls and hands each finished one to a callback; parsing and framing
 * share one XOR checksum. The lines are views into the caller's bytes or a buffer cleared right
 * after, so neither they nor a sentence parsed from them may be kept past the callback.
 */
#include "nmea_lines.h"

#include "hex_digit.h"

namespace sharing {

void LineSplitter::push(std::span<std::uint8_t const> bytes, std::function<void(std::string_view)> const& line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        auto const piece = std::string_view(reinterpret_cast<char const*>(bytes.data()) + start, i - start);
        start = i + 1;
        // This break ends a run already given up as too long: its tail is dropped too.
        if (m_overlong) {
            m_overlong = false;
            m_partial.clear();
            continue;
        }
        if (m_partial.empty()) {
            // The LF of a CR LF pair comes here as an empty piece and is skipped.
            if (!piece.empty() && piece.size() <= MAX_LINE_BYTES)
                line(piece);
            continue;
        }
        m_partial.append(piece);
        if (m_partial.size() <= MAX_LINE_BYTES)
            line(m_partial);
        m_partial.clear();
    }
    auto const rest = std::string_view(reinterpret_cast<char const*>(bytes.data()) + start, bytes.size() - start);
    if (m_overlong)
        return;
    // Bounds what is carried over: 500 bytes kept and 13 new make 513, over 512, so all are
    // dropped.
    if (m_partial.size() + rest.size() > MAX_LINE_BYTES) {
        m_overlong = true;
        m_partial.clear();
        return;
    }
    m_partial.append(rest);
}

std::uint8_t nmea_checksum(std::string_view body)
{
    std::uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::optional<Sentence> parse_sentence(std::string_view line)
{
    if (line.size() < 4 || line[0] != '$')
        return std::nullopt;
    auto const star = line.find('*');
    if (star == std::string_view::npos || line.size() < star + 3)
        return std::nullopt;
    int const high = app::hex_digit_value(line[star + 1]);
    int const low = app::hex_digit_value(line[star + 2]);
    if (high < 0 || low < 0)
        return std::nullopt;
    Sentence sentence;
    sentence.body = line.substr(1, star - 1);
    for (char c : sentence.body) {
        // Bytes above 0x7f fail whether char is signed (negative) or unsigned.
        if (c < 0x20 || c > 0x7e || c == '$' || c == '!')
            return std::nullopt;
    }
    if (nmea_checksum(sentence.body) != ((high << 4) | low))
        return std::nullopt;
    std::size_t begin = 0;
    bool first = true;
    while (true) {
        auto const comma = sentence.body.find(',', begin);
        // Empty fields keep their place: "A,,B" gives address "A" and fields "" and "B".
        auto const field = sentence.body.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
        if (first)
            sentence.address = field;
        else
            sentence.fields.push_back(field);
        first = false;
        if (comma == std::string_view::npos)
            break;
        begin = comma + 1;
    }
    if (sentence.address.empty())
        return std::nullopt;
    return sentence;
}

void append_sentence(std::string& out, std::string_view body)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    // For "PFEC" the XOR is 0x10, so "$PFEC*10" is written.
    std::uint8_t const sum = nmea_checksum(body);
    out.push_back('$');
    out.append(body);
    out.push_back('*');
    out.push_back(HEX[sum >> 4]);
    out.push_back(HEX[sum & 15]);
    out.append("\r\n");
}

}
