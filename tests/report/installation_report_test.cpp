// The installation report made from a simulated antenna whose faults are
// known: part of the sky hidden, the antenna mounted askew, a hard-iron
// offset and a noisy heading. The report must find each, from the
// recording's files alone.

#include "tools/sim_test_support.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sys/wait.h>

#include "report.h"

namespace {

using namespace sim_test;
namespace fs = std::filesystem;

constexpr double RAD = std::numbers::pi / 180.0;
constexpr double MOUNT_ROLL = 2.5;
constexpr double MOUNT_PITCH = -1.5;
constexpr double HEADING_NOISE = 0.3;
constexpr double VARIATION = 2.0; // what the simulated antenna's RMC says
constexpr double COUNT_NT = 6.103515625;

std::string temporary_folder()
{
    char folder[] = "/tmp/stelo-report-test-XXXXXX";
    return ::mkdtemp(folder) ? folder : "";
}

// A session as an installer would run it: still at the dock, then a
// calibration turn with raw samples, then the calibration sent.
// NOLINTNEXTLINE(bugprone-exception-escape): moving its JSON leaves a null behind, which allocates nothing
struct Recorded {
    std::string root;
    std::string folder;
    json truth = nullptr; // the simulator's status at the end
    std::string calibration; // the MAG_CAL_SET line sent
};

Recorded record_session()
{
    Recorded out;
    out.root = temporary_folder();
    SimProcess sim({ "--record", out.root, "--at-rest", "--mount-roll", std::to_string(MOUNT_ROLL), "--mount-pitch",
        std::to_string(MOUNT_PITCH), "--heading-noise", std::to_string(HEADING_NOISE), "--obstruct", "60,150,40",
        "--sky-speed", "400", "--burst", "--rate", "10", "--mag-rate", "50", "--turn-period", "5", "--roll", "0.3",
        "--pitch", "0.3" });
    if (!sim.ok())
        return out;
    HostPort host(sim.link());
    if (!host.ok())
        return out;
    EXPECT_FALSE(host.ask("INFO", "SL INFO").empty());
    EXPECT_FALSE(host.ask("CONFIG_GET", "SL CONFIG").empty());
    EXPECT_FALSE(host.ask("MAG_CAL_GET", "SL MAG_CAL").empty());
    host.read_lines(20s);
    EXPECT_EQ(sim.command("rest off"), "ok");
    host.send("MAG_RAW 1");
    host.read_lines(10s);
    host.send("MAG_RAW 0");
    out.truth = json::parse(sim.command("status"));
    auto const& offset = out.truth["magTruth"]["offsetMilliUt"];
    auto const& scale = out.truth["magTruth"]["expectedScale2d"];
    // The calibration a good fit finds: the offset, and the horizontal
    // axes brought to one radius.
    out.calibration = "MAG_CAL_SET en=1 guard=0 hx=" + std::to_string(offset[0].get<long>())
        + " hy=" + std::to_string(offset[1].get<long>())
        + " hz=0 a00=" + std::to_string(std::lround(scale[0].get<double>() * 1e6))
        + " a01=0 a02=0 a10=0 a11=" + std::to_string(std::lround(scale[1].get<double>() * 1e6))
        + " a12=0 a20=0 a21=0 a22=1000000 norm=45000 tol=11250";
    EXPECT_FALSE(host.ask(out.calibration, "SL MAG_CAL_SET ok=1").empty());
    host.read_lines(1s);
    host.close();
    sim.command("quit");
    for (auto const& entry : fs::directory_iterator(out.root))
        if (entry.is_directory())
            out.folder = entry.path();
    return out;
}

// What a perfect compass with calibration `cal` (hard iron in counts, the
// horizontal scales) reads against the true heading, mean per 30° sector:
// the simulator's field model, levelled with the mounting tilt as the
// antenna reports it.
std::array<double, 12> deviation_truth(json const& truth, std::array<double, 3> hard, std::array<double, 3> cal_scale)
{
    auto const& t = truth["magTruth"];
    double const h = t["horizontalNt"], v = t["verticalNt"];
    double const r = MOUNT_ROLL * RAD, p = MOUNT_PITCH * RAD;
    std::array<double, 12> out {};
    for (int sector = 0; sector < 12; ++sector) {
        double sum = 0;
        int n = 0;
        for (double psi = sector * 30 + 0.25; psi < sector * 30 + 30; psi += 0.5, ++n) {
            double const decl = VARIATION * RAD, y = psi * RAD;
            double const north = h * std::cos(decl), east = h * std::sin(decl);
            double const x1 = std::cos(y) * north + std::sin(y) * east, y1 = -std::sin(y) * north + std::cos(y) * east;
            double const x2 = std::cos(p) * x1 - std::sin(p) * v, z2 = std::sin(p) * x1 + std::cos(p) * v;
            std::array<double, 3> const body { x2, std::cos(r) * y1 + std::sin(r) * z2,
                -std::sin(r) * y1 + std::cos(r) * z2 };
            std::array<double, 3> b {};
            for (std::size_t k = 0; k < 3; ++k) {
                double const counts
                    = t["scale"][k].get<double>() * body[k] / COUNT_NT + t["offsetCounts"][k].get<double>();
                b[k] = (counts - hard[k]) * cal_scale[k];
            }
            double const xh = b[0] * std::cos(p) + b[1] * std::sin(r) * std::sin(p) + b[2] * std::cos(r) * std::sin(p);
            double const yh = b[1] * std::cos(r) - b[2] * std::sin(r);
            sum += std::remainder(std::atan2(-yh, xh) / RAD + VARIATION - psi, 360.0);
        }
        out[static_cast<std::size_t>(sector)] = sum / n;
    }
    return out;
}

double largest(std::array<double, 12> const& curve)
{
    double out = 0;
    for (double d : curve)
        out = std::max(out, std::fabs(d));
    return out;
}

std::string run_program(std::vector<std::string> const& args, int& status)
{
    std::string command;
    for (auto const& a : args)
        command += "'" + a + "' ";
    command += "2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    status = WEXITSTATUS(::pclose(pipe));
    return out;
}

TEST(InstallationReport, FindsTheKnownFaultsOfASimulatedInstallation)
{
    auto const session = record_session();
    ASSERT_FALSE(session.folder.empty()) << "no recording was made";
    auto const made = report::make_report(session.folder, report::Language::En);
    ASSERT_TRUE(made.has_value()) << made.error();
    auto const& r = *made;

    // Sky: the one obstructed sector, its edges within 10° of the truth.
    auto const& sectors = r["sky"]["obstructedSectors"];
    ASSERT_EQ(sectors.size(), 1u) << sectors.dump();
    SCOPED_TRACE("mask by azimuth: " + r["sky"]["maskByAzimuthDeg"].dump());
    EXPECT_NEAR(sectors[0]["fromAzimuthDeg"].get<double>(), 60, 10);
    EXPECT_NEAR(sectors[0]["toAzimuthDeg"].get<double>(), 150, 10);
    EXPECT_NEAR(sectors[0]["maxElevationDeg"].get<double>(), 40, 6);
    // 90° of azimuth from 10° to 40°: (sin 40° − sin 10°) / (1 − sin 10°) / 4.
    double const share = 100 * (std::sin(40 * RAD) - std::sin(10 * RAD)) / (1 - std::sin(10 * RAD)) / 4;
    EXPECT_NEAR(r["sky"]["obstructedSharePercent"].get<double>(), share, 3);
    EXPECT_EQ(r["sky"]["constellations"].size(), 5u);

    // At rest: the mounting tilt and the heading's noise.
    EXPECT_NEAR(r["attitude"]["meanRollDeg"].get<double>(), MOUNT_ROLL, 0.2);
    EXPECT_NEAR(r["attitude"]["meanPitchDeg"].get<double>(), MOUNT_PITCH, 0.2);
    auto const& gnss = r["attitude"]["headings"][0];
    EXPECT_EQ(gnss["source"], "gnss");
    EXPECT_NEAR(gnss["sigmaDeg"].get<double>(), HEADING_NOISE, 0.06);

    // The compass before (no calibration) and after the one sent.
    auto const& truth = session.truth;
    std::array<double, 3> hard {}, scale { 1, 1, 1 };
    auto const before = deviation_truth(truth, hard, scale);
    for (std::size_t k = 0; k < 2; ++k) {
        hard[k] = truth["magTruth"]["offsetCounts"][k].get<double>();
        scale[k] = truth["magTruth"]["expectedScale2d"][k].get<double>();
    }
    auto const after = deviation_truth(truth, hard, scale);
    auto const& compass = r["compass"];
    ASSERT_TRUE(compass["before"].is_object()) << compass.dump();
    EXPECT_NEAR(compass["before"]["largestDeviationDeg"].get<double>(), largest(before), 1.0);
    EXPECT_NEAR(compass["after"]["largestDeviationDeg"].get<double>(), largest(after), 1.0);
    for (std::size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE("sector " + std::to_string(k * 30));
        // The curve before is steep: where in a sector the samples fell moves
        // its mean by a degree or two.
        EXPECT_NEAR(compass["before"]["deviationDeg"][k].get<double>(), before[k], 3.0);
        EXPECT_NEAR(compass["after"]["deviationDeg"][k].get<double>(), after[k], 1.0);
    }
    EXPECT_NEAR(compass["calibrationApplied"]["hardIronUt"][0].get<double>(),
        truth["magTruth"]["offsetMilliUt"][0].get<double>() / 1000, 0.01);

    // The verdicts that follow: the sky within its 25 %, the mounting tilt
    // of 2.5° to be watched, with its advice; no corrections were run.
    std::map<std::string, json> verdicts;
    for (auto const& v : r["verdicts"])
        verdicts[v["item"]] = v;
    EXPECT_EQ(verdicts["sky"]["result"], "pass");
    EXPECT_EQ(verdicts["mounting"]["result"], "attention");
    EXPECT_TRUE(verdicts["mounting"]["advice"].is_string());
    EXPECT_EQ(verdicts["compass"]["result"], "pass");
    EXPECT_EQ(verdicts["heading"]["result"], "pass");
    EXPECT_EQ(verdicts["corrections"]["result"], "attention");
    EXPECT_TRUE(verdicts["sky"]["advice"].is_null());

    // The same recording gives the same document.
    auto const again = report::make_report(session.folder, report::Language::En);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dump(), r.dump());

    // The JSON file carries the same figures; the PDF shows every section
    // and the figures found.
    std::string const json_path = session.root + "/report.json";
    std::string const pdf_path = session.root + "/report.pdf";
    int status = -1;
#ifdef STELO_PROGRAM_PATH
    // From the installed program's command line.
    auto said = run_program({ STELO_PROGRAM_PATH, "--report", session.folder, json_path, "--language", "en" }, status);
    EXPECT_EQ(status, 0) << said;
#else
    ASSERT_TRUE(report::write_report(session.folder, json_path, report::Language::En).has_value());
#endif
    std::ifstream written(json_path);
    EXPECT_EQ(json::parse(written, nullptr, false).dump(), r.dump());
    auto const pdf = report::write_report(session.folder, pdf_path, report::Language::Fr);
    ASSERT_TRUE(pdf.has_value()) << pdf.error();
    auto const text = run_program({ "pdftotext", "-layout", pdf_path, "-" }, status);
    ASSERT_EQ(status, 0) << text;
    for (char const* expected :
        { "Rapport d'installation", "Identité", "Synthèse", "Ciel", "Fix", "Position au ponton", "Cap et attitude",
            "Montage", "Compas", "Corrections", "Satellites par constellation", "Part du ciel au-dessus de 10° masquée",
            "CEP95", "2DRMS", "Plus grande déviation", "Déviation par secteur de 30°", "Âge des corrections",
            "Temps jusqu'au premier fix", "GLONASS", "À surveiller", "Conforme", "calez le support" })
        EXPECT_NE(text.find(expected), std::string::npos) << "missing from the PDF: " << expected;
    std::ostringstream roll;
    roll << std::fixed << std::setprecision(2) << r["attitude"]["meanRollDeg"].get<double>() << " °";
    EXPECT_NE(text.find(roll.str()), std::string::npos) << roll.str();

    std::error_code ignored;
    fs::remove_all(session.root, ignored);
}

#ifdef STELO_PROGRAM_PATH
// The command line refuses what is not a report's job with a clear reason
// and a non-zero status, and writes nothing.
TEST(InstallationReport, CommandLineRefusesBadArgumentsAndFolders)
{
    std::string const root = temporary_folder();
    fs::create_directories(root + "/not-a-recording");
    fs::create_directories(root + "/broken");
    std::ofstream(root + "/broken/metadata.json") << "{ not json";
    fs::create_directories(root + "/empty");
    std::ofstream(root + "/empty/metadata.json") << R"({"format":"corvel-stelo-recording"})";
    struct Case {
        char const* name;
        std::vector<std::string> args;
        int status;
        char const* says;
    };
    Case const cases[] = {
        { "no output", { "--report", root }, 2, "usage" },
        { "other extension", { "--report", root + "/empty", root + "/r.txt" }, 2, ".pdf ou .json" },
        { "unknown language", { "--report", root + "/empty", root + "/r.pdf", "--language", "xx" }, 2, "xx" },
        { "not a recording", { "--report", root + "/not-a-recording", root + "/r.json" }, 1,
            "n'est pas un enregistrement" },
        { "broken metadata", { "--report", root + "/broken", root + "/r.json" }, 1, "metadata.json invalide" },
        { "no antenna data", { "--report", root + "/empty", root + "/r.pdf" }, 1, "aucune donnée" },
        { "unwritable output", { "--report", root + "/empty", "/proc/r.json" }, 1, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { STELO_PROGRAM_PATH };
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = -1;
        auto const said = run_program(args, status);
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    EXPECT_FALSE(fs::exists(root + "/r.json"));
    EXPECT_FALSE(fs::exists(root + "/r.pdf"));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

#endif

}
