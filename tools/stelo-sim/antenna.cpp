/*
 * Plays the antenna's side of the text protocol: a line from the host goes in and the reply lines
 * come out, none when the antenna stays silent. handle_line records each line, passes corrections
 * to m_rtcm, and picks an action by the first word of the others. Settings and calibration change
 * through config_set and mag_cal_set, while diagnostic builds reports and changes nothing. Nothing
 * here reads a clock: the caller gives the time in seconds as now, from which uptime, log size and
 * bus figures are worked out. status_json shows the same state as JSON.
 */
#include "antenna.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace sim {

namespace {

constexpr char const* FIRMWARE = "2.4.1";
constexpr char const* HARDWARE = "B3";
constexpr char const* SERIAL_NUMBER = "SL-2407-0142";
constexpr char const* GNSS_MODULE = "UM982";

// Log storage: 8 MiB of flash less the configuration area, filling at the
// logging rate.
constexpr std::uint64_t LOG_CAPACITY = 8 * 1024 * 1024 - 512 * 1024;
constexpr std::uint64_t LOG_USED_AT_START = 1234944;
constexpr double LOG_BYTES_PER_S = 180.0;

// The cast to unsigned char matters because toupper is undefined for negative values, which bytes
// above 0x7F have where char is signed.
std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A piece of a received line fit to be echoed in a reply: printable, short.
std::string printable(std::string_view text)
{
    // A space becomes a question mark too, so the echoed text stays one word in a reply made of
    // key=value pairs. Bytes above 0x7F fail one of the two comparisons whether char is signed or
    // not.
    std::string out;
    for (char c : text.substr(0, 32))
        out += (c > ' ' && c < 0x7F) ? c : '?';
    return out;
}

// Splits on runs of spaces and tabs, so no token is empty. The tokens are views into text and hold
// only as long as its buffer does; handle_line also relies on this to find where the arguments
// start.
std::vector<std::string_view> tokens_of(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto const start = text.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos)
            break;
        auto end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        pos = end;
    }
    return out;
}

// An unknown word gives nullopt rather than false, so callers can refuse a typing error instead of
// taking it as "off".
std::optional<bool> truth_word(std::string_view value)
{
    std::string const v = upper(value);
    if (v == "1" || v == "TRUE" || v == "YES" || v == "ON")
        return true;
    if (v == "0" || v == "FALSE" || v == "NO" || v == "OFF")
        return false;
    return std::nullopt;
}

// Digits only, at most four of them, so stoi can neither throw nor overflow. Signs are refused,
// while "0020" is read as 20.
std::optional<int> small_int(std::string_view value)
{
    if (value.empty() || value.size() > 4
        || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(std::string(value));
}

}

// Shared by the replies to CONFIG_GET and CONFIG_SET, so both report the settings in one form.
std::string DeviceConfig::pairs() const
{
    return "version=" + std::to_string(version) + " loaded=" + (loaded ? "1" : "0") + " writes=" + (writes ? "1" : "0")
        + " attitude_filter=" + attitude_filter + " heading_source=" + heading_source + " attitude_rate_hz="
        + std::to_string(attitude_rate_hz) + " position_rate_hz=" + std::to_string(position_rate_hz);
}

Antenna::Antenna(RtkOptions rtk)
    : m_rtcm(rtk)
{
}

// Forgets what was received but leaves the configuration, both calibrations and the raw
// magnetometer switch as they are.
void Antenna::clear_record()
{
    m_received.clear();
    m_commands.clear();
    m_lines_received = 0;
    m_rtcm.reset_counters();
}

std::vector<std::string> Antenna::handle_line(std::string_view line, double now, AntennaSnapshot const& snapshot)
{
    // Counted before the line is looked at, so corrections and blank lines are included. The total
    // goes on rising after the oldest lines have been dropped from m_received.
    ++m_lines_received;
    m_received.emplace_back(line);
    if (m_received.size() > KEPT_LINES)
        m_received.pop_front();

    // Has to come before the command words: RTCM is not among the known ones, so a correction
    // would be counted as OTHER and answered with an error.
    if (is_rtcm_line(line)) {
        ++m_commands["RTCM"];
        // The firmware takes corrections silently; the host never asks for
        // an acknowledgement (ack=0).
        m_rtcm.accept(line, now);
        return {};
    }
    auto const tokens = tokens_of(line);
    if (tokens.empty())
        return {};
    // Command words match in either case. The keys in config_set do not: they must be in lower
    // case.
    std::string const word = upper(tokens[0]);
    // Words the firmware does not know are counted together, so a host
    // sending noise cannot grow the table without end.
    static std::set<std::string> const known { "CONFIG_GET", "CONFIG_SET", "MAG_RAW", "MAG_CAL_SET", "MAG_CAL_SAVE",
        "MAG_CAL_GET", "INFO", "STORAGE_STATUS", "LOGGING_STATUS", "N2K_STATUS", "DIAG", "FLASHINFO", "QUEUES",
        "PGN_SCAN", "HELP" };
    ++m_commands[known.contains(word) ? word : "OTHER"];
    // The first token is a view into line, so the pointer difference is the offset just past the
    // word. For " MAG_RAW 1" that is 1 + 7 = 8, which leaves " 1".
    std::string_view const arguments
        = line.substr(static_cast<std::size_t>(tokens[0].data() + tokens[0].size() - line.data()));

    if (word == "CONFIG_GET")
        return { "SL CONFIG " + m_config.pairs() };
    if (word == "CONFIG_SET")
        return config_set(arguments);
    if (word == "MAG_RAW") {
        // Needs exactly one argument. "MAG_RAW 1 x" or "MAG_RAW on" is refused and the switch
        // stays as it was.
        if (tokens.size() == 2 && (tokens[1] == "1" || tokens[1] == "0")) {
            m_mag_raw = tokens[1] == "1";
            return { "ok" };
        }
        return { "SL ERR bad_argument cmd=MAG_RAW" };
    }
    if (word == "MAG_CAL_SET")
        return mag_cal_set(arguments);
    if (word == "MAG_CAL_SAVE") {
        m_saved_mag_cal = m_mag_cal;
        return { "SL MAG_CAL_SAVE ok=1 saved=1" };
    }
    // The saved flag is a comparison, not a stored mark: setting the saved values again after a
    // change turns it back to 1.
    if (word == "MAG_CAL_GET")
        return { "SL MAG_CAL " + m_mag_cal.pairs() + " saved=" + (m_mag_cal == m_saved_mag_cal ? "1" : "0") };
    return diagnostic(word, now, snapshot);
}

// Takes all the pairs or none. They are applied to a copy, and a refusal returns before m_config
// is assigned, so one bad pair at the end leaves the good ones before it without effect.
std::vector<std::string> Antenna::config_set(std::string_view arguments)
{
    DeviceConfig next = m_config;
    bool save = false;
    bool any = false;
    for (auto const token : tokens_of(arguments)) {
        auto const eq = token.find('=');
        // A token without an equals sign is a key with an empty value, so a bare "save" is refused
        // as bad_value.
        std::string const key = eq == std::string_view::npos ? std::string(token) : std::string(token.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
        // Lets pairs be separated by a comma and a space. A comma without a space does not split:
        // "save=1,x=2" is a single token whose value is "1,x=2", which is refused.
        if (value.ends_with(','))
            value.remove_suffix(1);
        auto refuse = [&](char const* error) {
            return std::vector<std::string> { std::string("SL CONFIG_SET ok=0 error=") + error
                + " key=" + printable(key) };
        };
        any = true;
        if (key == "attitude_filter") {
            if (value != "dynamic" && value != "smooth")
                return refuse("bad_value");
            next.attitude_filter = value;
        } else if (key == "heading_source") {
            if (value != "eskf" && value != "mag")
                return refuse("bad_value");
            next.heading_source = value;
        } else if (key == "attitude_rate_hz") {
            auto const hz = small_int(value);
            // The two rates have different lists: 50 is accepted here but not for
            // position_rate_hz.
            if (!hz || (*hz != 5 && *hz != 10 && *hz != 20 && *hz != 50))
                return refuse("bad_value");
            next.attitude_rate_hz = *hz;
        } else if (key == "position_rate_hz") {
            auto const hz = small_int(value);
            if (!hz || (*hz != 5 && *hz != 10 && *hz != 20))
                return refuse("bad_value");
            next.position_rate_hz = *hz;
        } else if (key == "reset_defaults") {
            auto const yes = truth_word(value);
            if (!yes)
                return refuse("bad_value");
            // Pairs are applied from left to right, so a reset wipes those before it and keeps
            // those after it. "attitude_rate_hz=50 reset_defaults=1" ends at the default rate; in
            // the other order it ends at 50. The version is carried over so that its count does
            // not start again.
            if (*yes) {
                DeviceConfig const defaults;
                int const version = next.version;
                next = defaults;
                next.version = version;
            }
        } else if (key == "save") {
            auto const yes = truth_word(value);
            if (!yes)
                return refuse("bad_value");
            save = *yes;
        } else {
            return refuse("unknown_key");
        }
    }
    // Reached with no token at all; a token of any kind has set the flag or been refused by now.
    if (!any)
        return { "SL CONFIG_SET ok=0 error=no_pairs" };
    // Each write to flash is a new configuration version.
    if (save && !(next == m_config))
        ++next.version;
    // The new settings take effect with or without save.
    m_config = next;
    return { std::string("SL CONFIG_SET ok=1 saved=") + (save ? "1 " : "0 ") + m_config.pairs() };
}

std::vector<std::string> Antenna::mag_cal_set(std::string_view arguments)
{
    // On a parse error the active calibration stays as it was, and the reply names the error and
    // the key.
    auto const parsed = parse_mag_cal_set(arguments);
    if (!parsed.calibration)
        return { "SL MAG_CAL_SET ok=0 error=" + parsed.error + " key=" + printable(parsed.key) };
    // Changes the active calibration only. The saved one waits for MAG_CAL_SAVE, so the reply says
    // saved=1 only if the two happen to be equal.
    m_mag_cal = *parsed.calibration;
    return { "SL MAG_CAL_SET ok=1 " + m_mag_cal.pairs() + " saved=" + (m_mag_cal == m_saved_mag_cal ? "1" : "0") };
}

std::vector<std::string> Antenna::diagnostic(std::string const& word, double now, AntennaSnapshot const& snapshot)
{
    auto const uptime = std::to_string(static_cast<long long>(now));
    // Grows with the clock, not with traffic: at now = 100 it is 1234944 + 18000 = 1252944.
    auto const log_used = LOG_USED_AT_START + static_cast<std::uint64_t>(now * LOG_BYTES_PER_S);
    if (word == "INFO")
        return { std::string("SL INFO fw=") + FIRMWARE + " hw=" + HARDWARE + " sn=" + SERIAL_NUMBER
            + " gnss=" + GNSS_MODULE + " uptime_s=" + uptime };
    if (word == "STORAGE_STATUS")
        return { "SL STORAGE_STATUS log_used=" + std::to_string(log_used)
            + " log_free=" + std::to_string(LOG_CAPACITY - log_used) + " log_files=12 logging=on" };
    // The rate follows the configured position rate, and bytes leaves out what was already in the
    // log at the start.
    if (word == "LOGGING_STATUS")
        return { "SL LOGGING_STATUS active=1 file=LOG0042.SLB rate_hz=" + std::to_string(m_config.position_rate_hz)
            + " bytes=" + std::to_string(log_used - LOG_USED_AT_START) + " dropped=0" };
    if (word == "N2K_STATUS") {
        // Depth under a boat going round in circles over a gentle slope.
        long const depth_cm = std::lround(1830 + 120 * std::sin(now / 40.0));
        // In quarters of a revolution: 1850 rpm goes out as 7400, and the swing of 25 rpm moves it
        // by up to 100 either way.
        long const rpm_x4 = std::lround(4 * (1850 + 25 * std::sin(now / 9.0)));
        return { "SL N2K_STATUS bus=on address=35 depth_valid=1 depth_cm=" + std::to_string(depth_cm)
            + " engine_rpm_valid=1 engine_rpm_x4=" + std::to_string(rpm_x4)
            + " tx_frames=" + std::to_string(static_cast<long long>(now * 96))
            + " rx_frames=" + std::to_string(static_cast<long long>(now * 41)) + " errors=0" };
    }
    // Fix and satellites come from the caller's snapshot; the correction counts come straight from
    // m_rtcm.
    if (word == "DIAG")
        return { "SL DIAG uptime_s=" + uptime + " cpu_pct=23 heap_free=84512 reset_reason=power_on",
            "SL DIAG gnss=ok fix=" + std::to_string(snapshot.fix_quality)
                + " sats=" + std::to_string(snapshot.satellites_used)
                + " imu=ok imu_temp_c=31.5 mag=ok mag_raw=" + (m_mag_raw ? "1" : "0") + " n2k=ok bt=connected rssi=-58",
            "SL DIAG rtcm_good=" + std::to_string(m_rtcm.counters().good)
                + " rtcm_bad=" + std::to_string(m_rtcm.counters().bad) };
    if (word == "FLASHINFO")
        return {
            "SL FLASHINFO jedec=EF4017 size=8388608 sector=4096 config_addr=0x7F0000 log_addr=0x010000 wear_max=132"
        };
    if (word == "QUEUES")
        return { "SL QUEUES nmea_tx=3/64 n2k_tx=0/32 rtcm_rx=0/16 cmd_rx=0/8 high_water=41" };
    if (word == "PGN_SCAN")
        return { "SL PGN_SCAN pgn=127488 src=0 name=engine_rapid rate_hz=10",
            "SL PGN_SCAN pgn=127508 src=12 name=battery_status rate_hz=1",
            "SL PGN_SCAN pgn=128267 src=35 name=water_depth rate_hz=1",
            "SL PGN_SCAN pgn=130306 src=40 name=wind_data rate_hz=2", "SL PGN_SCAN done pgns=4" };
    if (word == "HELP")
        return { "SL HELP "
                 "commands=INFO,CONFIG_GET,CONFIG_SET,STORAGE_STATUS,LOGGING_STATUS,N2K_STATUS,DIAG,FLASHINFO,QUEUES,"
                 "PGN_SCAN",
            "SL HELP commands=MAG_RAW,MAG_CAL_SET,MAG_CAL_SAVE,MAG_CAL_GET,HELP",
            "SL HELP rtcm=\"RTCM len=<n> seq=<n> ack=0 hex=<frame>\"", "ok" };
    // Sentences starting with a dollar sign are passed over in silence, though handle_line has
    // already counted them as OTHER. This has to come before the error reply.
    if (word.starts_with("$"))
        return {};
    // The word was put in capitals by handle_line, so "teleport" comes back as cmd=TELEPORT.
    return { "SL ERR unknown_command cmd=" + printable(word) };
}

app::json mag_cal_json(MagCalibration const& cal)
{
    return { { "en", cal.en }, { "guard", cal.guard }, { "hardIron", cal.hard_iron }, { "softIron", cal.soft_iron },
        { "norm", cal.norm }, { "tol", cal.tol } };
}

app::json Antenna::status_json(double now) const
{
    auto const& c = m_rtcm.counters();
    // A value that is not there yet becomes JSON null, so its key is present either way.
    auto opt = [](auto const& v) { return v ? app::json(*v) : app::json(nullptr); };
    app::json rtcm = { { "good", c.good }, { "bad", c.bad }, { "malformed", c.malformed },
        { "badLength", c.bad_length }, { "badHex", c.bad_hex }, { "badFrame", c.bad_frame }, { "badCrc", c.bad_crc },
        { "goodBytes", c.good_bytes }, { "seqGaps", c.seq_gaps }, { "lastSeq", opt(c.last_seq) },
        { "lastMessageType", opt(c.last_message_type) }, { "stationId", opt(c.station_id) } };
    app::json config = { { "version", m_config.version }, { "loaded", m_config.loaded }, { "writes", m_config.writes },
        { "attitudeFilter", m_config.attitude_filter }, { "headingSource", m_config.heading_source },
        { "attitudeRateHz", m_config.attitude_rate_hz }, { "positionRateHz", m_config.position_rate_hz } };
    // Fix quality and correction age are worked out for the given time, so they can change between
    // two calls even if no line has arrived.
    return { { "linesReceived", m_lines_received }, { "commands", m_commands }, { "config", config },
        { "magRaw", m_mag_raw },
        { "magCal", { { "active", mag_cal_json(m_mag_cal) }, { "saved", mag_cal_json(m_saved_mag_cal) } } },
        { "rtcm", rtcm }, { "fixQuality", m_rtcm.fix_quality(now) },
        { "correctionAgeS", opt(m_rtcm.correction_age(now)) } };
}

}
