// stelo-sim: a simulated antenna on a pseudo-terminal, for development and
// tests. See README.md beside this file.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator.h"

namespace {

// Both --help (standard output) and bad (standard error) print this text as it stands and rely on
// the newline it ends with. The ranges and defaults are only words here: limits are enforced by
// the checks in main, and defaults such as 43.27 and 6.5 come from the option structures, so a
// change there must be repeated by hand.
constexpr char const* USAGE = R"(usage: stelo-sim [options]
  --link PATH            keep a symbolic link PATH to the current device
  --control PATH         control socket (Unix domain) for tests and scripts
  --rate HZ              epochs per second, 1 to 20 (default 5)
  --burst                multi-constellation load: every epoch carries all
                         satellites and signals (about 1300 lines/s at 20 Hz)
  --baud N               pace output as a serial line of N bit/s (default:
                         as fast as the host reads)
  --replay FILE          play an NMEA capture or a recording folder (looping)
                         instead of the boat
  --capture FILE         also write every byte sent to the host to FILE
  --trace FILE           also write every line sent to the host to FILE, after
                         the time (ms since the epoch) its last byte went out
  --record DIR           record the session into a new folder under DIR, in
                         the application's recording layout (the
                         application lists DIR's recordings and replays them)
  --seed N               random seed (default 1)
  --lat DEG --lon DEG    start position (default 43.27, 5.30)
  --speed KN             speed over ground (default 6.5)
  --turn-period S        seconds per full turn, 0 = straight (default 120)
  --roll DEG --pitch DEG roll and pitch amplitude (default 4 and 4)
  --at-rest              moored in calm water: no way, no turn, no sea
                         (the control command rest on|off changes it)
  --mount-roll DEG --mount-pitch DEG
                         the antenna's tilt on its mount (default 0 and 0)
  --heading-noise DEG    noise on each reported heading, one sigma (default 0)
  --obstruct FROM,TO,EL[,LOSS]
                         azimuths FROM to TO (clockwise) below elevation EL
                         are obstructed: satellites there have no signal, or
                         LOSS dB less; may be given more than once
  --sky-speed X          satellites move X times faster than real (default 1)
  --mag-rate HZ          $PMMCR samples per second, 1 to 100 (default 25)
  --mag-motion M         boat (default) or tumble (every direction, 3D)
  --mag-offset X,Y,Z     hard-iron offset in raw counts (default 820,-1310,450)
  --mag-scale X,Y,Z      soft-iron scale per axis (default 1.08,0.94,1.0)
  --rtk-float-after S    seconds of corrections before RTK float (default 2)
  --rtk-fix-after S      seconds of corrections before RTK fixed (default 10)
  --rtk-timeout S        seconds without a good frame before GNSS (default 5)
  --quiet                no log on standard error
The device path is printed on standard output, once per pseudo-terminal.
)";

// Accepts the text only if the whole of it is one finite number. from_chars ignores the locale and
// skips neither a leading space nor a plus sign, so "6.5" and "-3" pass while " 6.5", "+3" and
// "6.5kn" give nullopt.
std::optional<double> parse_number(std::string_view text)
{
    double value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, hence the
    // comparison of the end pointer: "12abc" stops after 12. It also reads "inf" and "nan" as
    // numbers, which only the isfinite test turns away.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads exactly three numbers separated by commas and leaves their limits to the caller. With T =
// long a fraction is dropped: 820.7 becomes 820.
template<typename T>
std::optional<std::array<T, 3>> parse_triple(std::string_view text)
{
    std::array<T, 3> out {};
    for (int k = 0; k < 3; ++k) {
        auto const comma = text.find(',');
        // The first two pieces must be followed by a comma and the third must not. "1,2" fails at
        // k = 1, where no comma is left; "1,2,3,4" fails at k = 2, where one still is.
        if ((k < 2) == (comma == std::string_view::npos))
            return std::nullopt;
        auto const value = parse_number(text.substr(0, comma));
        if (!value)
            return std::nullopt;
        out[k] = static_cast<T>(*value);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return out;
}

// FROM may be larger than TO, as in 350,10,20: the sector then wraps through north, so the two are
// not compared.
std::optional<sim::Obstruction> parse_obstruction(std::string_view text)
{
    std::vector<double> values;
    // Takes one piece per pass and ends on the piece with no comma after it. An empty piece is
    // refused by parse_number, so "60,150,40," fails instead of counting as three values.
    for (;;) {
        auto const comma = text.find(',');
        auto const value = parse_number(text.substr(0, comma));
        if (!value)
            return std::nullopt;
        values.push_back(*value);
        if (comma == std::string_view::npos)
            break;
        text = text.substr(comma + 1);
    }
    if (values.size() < 3 || values.size() > 4)
        return std::nullopt;
    auto within = [](double v, double low, double high) { return v >= low && v <= high; };
    if (!within(values[0], 0, 360) || !within(values[1], 0, 360) || !within(values[2], 0, 90)
        || (values.size() == 4 && !within(values[3], 0, 60)))
        return std::nullopt;
    // A missing loss stays nullopt, which means no signal at all. That differs from a given loss
    // of 0, which takes nothing off the signal.
    sim::Obstruction o { values[0], values[1], values[2], std::nullopt };
    if (values.size() == 4)
        o.loss_db = values[3];
    return o;
}

// Meant to be returned straight from main, where 2 becomes the exit status. Standard output is
// left alone because it carries the device path.
int bad(std::string const& text)
{
    std::fprintf(stderr, "stelo-sim: %s\n%s", text.c_str(), USAGE);
    return 2;
}

}

// Fills the options from left to right and stops at the first bad one, before a simulator exists.
// A repeated option overwrites its earlier value, except --obstruct, which adds a sector each
// time.
int main(int argc, char** argv)
{
    sim::SimOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view const name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Options without a value have to be handled before the test for a following argument.
        // Further down, a flag given last would be refused, and one given earlier would swallow
        // the option after it.
        if (name == "--burst") {
            options.burst = true;
            continue;
        }
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (name == "--at-rest") {
            options.boat.at_rest = true;
            continue;
        }
        if (i + 1 >= argc)
            return bad("missing value after " + std::string(name));
        // Taken as it is, even when it starts with a dash, which is what lets --lon -5.3 work.
        std::string const value = argv[++i];
        // Tried for every value, paths included; only the numeric branches look at the result, so
        // a path that is no number does no harm.
        auto const n = parse_number(value);
        // An empty n counts as out of range, so a branch may dereference n once this has returned
        // true.
        auto in = [&](double low, double high) { return n && *n >= low && *n <= high; };
        // The range test comes first so that an empty n is not dereferenced. 5 passes whole(1,
        // 20); 5.5 and 21 do not.
        auto whole = [&](double low, double high) { return in(low, high) && *n == std::floor(*n); };

        // Name and range are tested together, so a known option with a value out of range matches
        // no branch and ends in the same error as an unknown name: --rate 25 gives "bad option or
        // value: --rate 25". The limits also keep the integer casts in range; the upper one for
        // --seed is the largest uint32_t.
        if (name == "--link")
            options.link = value;
        else if (name == "--control")
            options.control = value;
        else if (name == "--replay")
            options.replay = value;
        else if (name == "--capture")
            options.capture = value;
        else if (name == "--trace")
            options.trace = value;
        else if (name == "--record")
            options.record = value;
        else if (name == "--rate" && whole(1, 20))
            options.rate_hz = static_cast<int>(*n);
        else if (name == "--mag-rate" && whole(1, 100))
            options.mag_rate_hz = static_cast<int>(*n);
        else if (name == "--baud" && whole(0, 20000000))
            options.baud = static_cast<std::uint32_t>(*n);
        else if (name == "--seed" && whole(0, 4294967295.0))
            options.seed = static_cast<std::uint32_t>(*n);
        else if (name == "--lat" && in(-85, 85))
            options.boat.start_lat = *n;
        else if (name == "--lon" && in(-180, 180))
            options.boat.start_lon = *n;
        else if (name == "--speed" && in(0, 60))
            options.boat.speed_kn = *n;
        else if (name == "--turn-period" && in(0, 86400))
            options.boat.turn_period_s = *n;
        else if (name == "--roll" && in(0, 45))
            options.boat.roll_amplitude_deg = *n;
        else if (name == "--pitch" && in(0, 45))
            options.boat.pitch_amplitude_deg = *n;
        else if (name == "--mount-roll" && in(-45, 45))
            options.boat.mount_roll_deg = *n;
        else if (name == "--mount-pitch" && in(-45, 45))
            options.boat.mount_pitch_deg = *n;
        else if (name == "--heading-noise" && in(0, 30))
            options.boat.heading_noise_deg = *n;
        else if (name == "--sky-speed" && in(0, 10000))
            options.sky.speed = *n;
        else if (name == "--obstruct") {
            // Checked inside the branch rather than in its condition, so that the error can show
            // the expected form instead of the general message. The two magnetometer triples do
            // the same.
            auto const o = parse_obstruction(value);
            if (!o)
                return bad("--obstruct takes FROM,TO,ELEVATION[,LOSS_DB]: azimuths 0..360, an elevation 0..90 and a "
                           "loss 0..60 dB, e.g. 60,150,40");
            options.sky.obstructions.push_back(*o);
        } else if (name == "--mag-motion" && (value == "boat" || value == "tumble"))
            options.mag_motion = value == "boat" ? sim::MagMotion::Boat : sim::MagMotion::Tumble;
        else if (name == "--mag-offset") {
            auto const t = parse_triple<long>(value);
            // The limit is less than half of MAG_ZERO_COUNT, so the shifted zero point stays well
            // above zero: 131072 - 60000 = 71072.
            if (!t || std::abs((*t)[0]) > 60000 || std::abs((*t)[1]) > 60000 || std::abs((*t)[2]) > 60000)
                return bad("--mag-offset takes three counts within +-60000, e.g. 820,-1310,450");
            options.mag.offset_counts = *t;
        } else if (name == "--mag-scale") {
            auto const t = parse_triple<double>(value);
            if (!t || (*t)[0] < 0.5 || (*t)[0] > 2 || (*t)[1] < 0.5 || (*t)[1] > 2 || (*t)[2] < 0.5 || (*t)[2] > 2)
                return bad("--mag-scale takes three scales within 0.5..2, e.g. 1.08,0.94,1.0");
            options.mag.scale = *t;
        } else if (name == "--rtk-float-after" && in(0, 3600))
            options.rtk.float_after_s = *n;
        else if (name == "--rtk-fix-after" && in(0, 3600))
            options.rtk.fixed_after_s = *n;
        else if (name == "--rtk-timeout" && in(0.1, 3600))
            options.rtk.timeout_s = *n;
        else
            return bad("bad option or value: " + std::string(name) + " " + value);
    }
    // The options are moved from here, so nothing may read them after this line.
    sim::Simulator simulator(std::move(options));
    return simulator.run();
}
