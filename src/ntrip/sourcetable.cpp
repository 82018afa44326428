/*
 * Reads a caster's table of sources from text that arrives in pieces. SourcetableReader joins the
 * pieces into lines, record_type picks a decoder by the tag, split_record cuts the line into
 * fields, and the decoder appends a record to the table or refuses it, which adds to the skipped
 * count. The end mark stops the reading, and later bytes are ignored. At the close, finish must be
 * called to account for a last line without its line end.
 */
#include "sourcetable.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>

#include "utf8_text.h"

namespace ntrip {

namespace {

using Fields = std::vector<std::string>;

// The result is a view into the caller's text, which must outlive it. The carriage return is
// dropped at the back alone, where a CR LF line end leaves it.
std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Each reader leaves `out` alone and returns false when the text does not
// parse; an empty field keeps the default, since casters leave optional
// fields blank.
bool read_integer(std::string_view text, long long min, long long max, std::optional<long long>& out)
{
    text = trim_ascii(text);
    if (text.empty())
        return true;
    // std::from_chars accepts a minus sign but no plus, so the plus is taken off first. A lone "+"
    // then leaves no digits and is refused.
    if (text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "21x", and a value too large for long long comes
    // back as an error.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    out = value;
    return true;
}

bool read_small(std::string_view text, int max, int& out)
{
    // Reading into an optional tells an empty field, which leaves out at its default, from a
    // written 0.
    std::optional<long long> value;
    if (!read_integer(text, 0, max, value))
        return false;
    if (value)
        out = static_cast<int>(*value);
    return true;
}

// A plain decimal ("-12.345"), read without the C library's locale: the
// digits form an integer divided by a power of ten, both exact in a double,
// so the quotient is the double nearest to the text. Digits past the
// fifteenth add nothing a position needs and are dropped.
std::optional<double> read_decimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t digits = 0;
    int kept = 0;
    int fraction_digits = 0;
    bool any_digit = false;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // An exponent, a second point or a blank inside the number ends up here and is refused.
        if (c < '0' || c > '9')
            return std::nullopt;
        any_digit = true;
        // Sixteen is the last index of POWERS. Further fraction digits are dropped, though they
        // must still be digits.
        if (point && fraction_digits == 16)
            continue;
        // Zeros leading the whole part are skipped and do not use up the fifteen places. A
        // sixteenth significant digit is refused before the point and dropped after it.
        if (kept == 15 || (kept == 0 && c == '0' && !point)) {
            if (kept == 15 && !point)
                return std::nullopt; // too large to be a position
            continue;
        }
        // Zeros right after the point leave digits at 0 but still count as fraction digits. "0.05"
        // ends with digits 5 and fraction_digits 2, so 5 / 100.
        digits = digits * 10 + (c - '0');
        if (digits != 0)
            ++kept;
        if (point)
            ++fraction_digits;
    }
    // A lone sign or a lone point has no digit and is no number.
    if (!any_digit)
        return std::nullopt;
    static constexpr double POWERS[]
        = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16 };
    double const value = static_cast<double>(digits) / POWERS[fraction_digits];
    return negative ? -value : value;
}

bool read_degrees(std::string_view text, double min, double max, std::optional<double>& out)
{
    text = trim_ascii(text);
    if (text.empty())
        return true;
    auto const value = read_decimal(text);
    if (!value || *value < min || *value > max)
        return false;
    out = *value;
    return true;
}

bool read_flag(std::string_view text, char yes, char no, bool& out)
{
    text = trim_ascii(text);
    if (text.empty())
        return true;
    if (text.size() != 1)
        return false;
    // The text is raised to upper case before the comparison, so callers must pass letters for yes
    // and no in upper case.
    char const c = upper(text.front());
    if (c != yes && c != no)
        return false;
    out = c == yes;
    return true;
}

bool read_authentication(std::string_view text, std::string& out)
{
    text = trim_ascii(text);
    // Unlike the other readers, this one sets a value for an empty field: "N" replaces the empty
    // string the record starts with.
    if (text.empty()) {
        out = "N";
        return true;
    }
    if (text.size() != 1)
        return false;
    char const c = upper(text.front());
    if (c != 'N' && c != 'B' && c != 'D')
        return false;
    out = std::string(1, c);
    return true;
}

std::string text_field(std::string_view text) { return std::string(trim_ascii(text)); }

// Everything from field `from` on, joined back: the last field of a record
// is free text and may hold the separator.
std::string rest(Fields const& fields, std::size_t from)
{
    // The quotes are already gone by now, so the result can differ from the line as sent. With
    // from at or past the end it is empty.
    std::string out;
    for (std::size_t i = from; i < fields.size(); ++i) {
        if (i > from)
            out += ';';
        out += fields[i];
    }
    return std::string(trim_ascii(out));
}

bool decode_str(Fields const& f, Sourcetable& table)
{
    // The record is built aside and appended once every checked field has passed, so a refusal
    // leaves the table as it was. f[0] is the tag. The indices go up to 17, which the 18 fields
    // asked for in RECORD_TYPES cover.
    MountpointRecord r;
    r.mountpoint = text_field(f[1]);
    // A stream is requested by its mountpoint, so a record without one is refused.
    if (r.mountpoint.empty())
        return false;
    r.identifier = text_field(f[2]);
    r.format = text_field(f[3]);
    r.formatDetails = text_field(f[4]);
    r.navSystems = text_field(f[6]);
    r.network = text_field(f[7]);
    r.country = text_field(f[8]);
    r.generator = text_field(f[13]);
    r.compression = text_field(f[14]);
    // Longitudes run from -180 to 180 or, with some casters, 0 to 360.
    bool const ok = read_small(f[5], 2, r.carrier) && read_degrees(f[9], -90, 90, r.latitude)
        && read_degrees(f[10], -180, 360, r.longitude) && read_flag(f[11], '1', '0', r.nmea)
        && read_small(f[12], 1, r.solution) && read_authentication(f[15], r.authentication)
        && read_flag(f[16], 'Y', 'N', r.fee) && read_integer(f[17], 0, 1'000'000'000'000, r.bitrate);
    if (!ok)
        return false;
    r.misc = rest(f, 18);
    table.mountpoints.push_back(std::move(r));
    return true;
}

bool decode_cas(Fields const& f, Sourcetable& table)
{
    CasterRecord r;
    r.host = text_field(f[1]);
    if (r.host.empty())
        return false;
    r.identifier = text_field(f[3]);
    r.casterOperator = text_field(f[4]);
    r.country = text_field(f[6]);
    r.fallbackHost = text_field(f[9]);
    // An empty port field passes and leaves the port absent, so users of the record must allow for
    // that.
    bool const ok = read_integer(f[2], 0, 65535, r.port) && read_flag(f[5], '1', '0', r.nmea)
        && read_degrees(f[7], -90, 90, r.latitude) && read_degrees(f[8], -180, 360, r.longitude)
        && read_integer(f[10], 0, 65535, r.fallbackPort);
    if (!ok)
        return false;
    r.misc = rest(f, 11);
    table.casters.push_back(std::move(r));
    return true;
}

bool decode_net(Fields const& f, Sourcetable& table)
{
    NetworkRecord r;
    r.identifier = text_field(f[1]);
    if (r.identifier.empty())
        return false;
    r.networkOperator = text_field(f[2]);
    r.webNetwork = text_field(f[5]);
    r.webStream = text_field(f[6]);
    r.webRegistration = text_field(f[7]);
    if (!read_authentication(f[3], r.authentication) || !read_flag(f[4], 'Y', 'N', r.fee))
        return false;
    r.misc = rest(f, 8);
    table.networks.push_back(std::move(r));
    return true;
}

// The record types: tag, fields needed (the tag included, the free-text
// last one not) and the decoder, which may then index them unchecked.
struct RecordType {
    std::string_view tag;
    // Raise this together with the highest index the decoder reads: the decoder relies on it and
    // does no bounds check.
    std::size_t min_fields;
    bool (*decode)(Fields const&, Sourcetable&);
};

constexpr std::array RECORD_TYPES {
    RecordType { "STR", 18, decode_str },
    RecordType { "CAS", 11, decode_cas },
    RecordType { "NET", 8, decode_net },
};

constexpr std::string_view END_MARK = "ENDSOURCETABLE";

RecordType const* record_type(std::string_view line)
{
    // The tag must end the line or be followed by ';', so "STREAM;x" is no STR record. A bare
    // "STR" is one, and is later counted as skipped for its missing fields. Case matters.
    for (auto const& type : RECORD_TYPES)
        if (line.size() >= type.tag.size() && line.substr(0, type.tag.size()) == type.tag
            && (line.size() == type.tag.size() || line[type.tag.size()] == ';'))
            return &type;
    return nullptr;
}

}

std::optional<std::vector<std::string>> split_record(std::string_view line)
{
    std::vector<std::string> fields;
    std::string field;
    std::size_t i = 0;
    // Each pass reads one field and stops on its separator or at the end. "a;" gives "a" and an
    // empty field, and an empty line gives one empty field.
    for (;;) {
        field.clear();
        // Blanks before an opening quote do not count.
        std::size_t start = i;
        while (start < line.size() && line[start] == ' ')
            ++start;
        if (start < line.size() && line[start] == '"') {
            i = start + 1;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote adds one quote and the field goes on, so "a;""b" in quotes
                    // reads as a;"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (!closed)
                return std::nullopt;
            // Only blanks may sit between the closing quote and the separator.
            while (i < line.size() && line[i] == ' ')
                ++i;
            // Text right after the closing quote makes the whole record unreadable, not just this
            // field.
            if (i < line.size() && line[i] != ';')
                return std::nullopt;
        } else {
            // The search starts at i and not at start, so blanks before an unquoted field are kept
            // here; the decoders' readers trim them. A quote further inside such a field is
            // ordinary text.
            std::size_t const end = line.find(';', i);
            field.assign(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? line.size() : end;
        }
        fields.push_back(field);
        if (i >= line.size())
            break;
        ++i; // the separator
    }
    return fields;
}

void SourcetableReader::feed(std::string_view bytes)
{
    while (!m_ended && !bytes.empty()) {
        std::size_t const lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            // The unfinished line waits for the next piece: "ST" followed by "R;A" and a line feed
            // is read as "STR;A".
            m_partial.append(bytes);
            return;
        }
        // A line that lies whole in this piece is read in place, without a copy through m_partial.
        if (m_partial.empty()) {
            take_line(bytes.substr(0, lf));
        } else {
            m_partial.append(bytes.substr(0, lf));
            std::string line = std::move(m_partial);
            // A moved-from string has no promised content, so it is cleared before it collects the
            // next line.
            m_partial.clear();
            take_line(line);
        }
        bytes.remove_prefix(lf + 1);
    }
}

void SourcetableReader::finish()
{
    if (m_ended || m_partial.empty())
        return;
    // The end mark counts even without a line end. A record does not, since its last field may be
    // cut short with nothing to show it.
    std::string_view const line = trim_ascii(m_partial);
    if (line == END_MARK)
        m_ended = true;
    else if (record_type(line))
        ++m_table.skipped;
    // With the remainder gone, a second call counts nothing twice.
    m_partial.clear();
}

void SourcetableReader::take_line(std::string_view raw)
{
    // Decoding waits for the whole line, so a character split between two pieces is joined again
    // first. The string must stay alive as long as line, which is a view into it.
    std::string const text = app::decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(raw.data()), raw.size() });
    std::string_view const line = trim_ascii(text);
    if (line == END_MARK) {
        m_ended = true;
        return;
    }
    RecordType const* type = record_type(line);
    if (!type)
        return;
    auto const fields = split_record(line);
    // The order matters: the field count is tested before the decoder runs, because the decoder
    // indexes the fields unchecked.
    if (!fields || fields->size() < type->min_fields || !type->decode(*fields, m_table))
        ++m_table.skipped;
}

Sourcetable parse_sourcetable(std::string_view text)
{
    SourcetableReader reader;
    reader.feed(text);
    // A last record without a line feed is counted as skipped and not decoded, so text handed over
    // in one piece needs its final line end.
    reader.finish();
    return reader.take();
}

}
