// Recording folders are read back as untrusted input: whatever a file in
// them is (too long, nested too deep, a FIFO, a link), the list and the
// replay answer at once, with bounded memory, and a damaged recording is
// shown as damaged beside the others.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/recording_loader.h"
#include "recording_test_support.h"

namespace {

using namespace serial_test;
using namespace recording_test;

class RecordingFilesInput : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        m_root = fresh_root("stelo-input");
        fs::create_directories(m_root);
        tap()->configure(m_root.string(), {});
    }

    fs::path folder(std::string const& id, std::string const& antenna = "$A*00\r\n")
    {
        fs::create_directories(m_root / id);
        std::ofstream(m_root / id / "antenna.nmea", std::ios::binary) << antenna;
        return m_root / id;
    }

    static void write(fs::path const& path, std::string const& text) { std::ofstream(path) << text; }

    static void fifo(fs::path const& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

    // A command that must answer within `limit`, run on a thread of its own
    // so that a hang fails the test instead of stopping it.
    std::optional<app::CommandResult> call_within(std::string name, json args, std::chrono::milliseconds limit)
    {
        auto done = std::make_shared<std::promise<app::CommandResult>>();
        auto answer = done->get_future();
        std::thread([done, name, args, app = m_app] { done->set_value(*app::dispatch(name, args, app)); }).detach();
        if (answer.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return answer.get();
    }
};

TEST_F(RecordingFilesInput, DamagedMetadataIsListedAsDamagedBesideTheGoodRecordings)
{
    write(folder("2026-01-01_00-00-00") / "metadata.json",
        json { { "port", "/dev/ttyUSB0" }, { "durationMs", 5 } }.dump());
    write(folder("deep") / "metadata.json", std::string(100'000, '[') + std::string(100'000, ']'));
    write(folder("long") / "metadata.json", "{\"port\":\"" + std::string(2 << 20, 'x') + "\"}");
    write(folder("text") / "metadata.json", "not json");
    write(folder("array") / "metadata.json", "[1,2]");
    fifo(folder("fifo") / "metadata.json");
    write(m_root / "elsewhere.json", "{}");
    fs::create_symlink(m_root / "elsewhere.json", folder("link") / "metadata.json");
    // A FIFO for the index, or a link to one, where the duration is looked for.
    write(folder("fifo-index") / "metadata.json", "{}");
    fifo(m_root / "fifo-index" / "index.csv");
    write(folder("linked-index") / "metadata.json", "{}");
    fs::create_symlink(m_root / "fifo-index" / "index.csv", m_root / "linked-index" / "index.csv");

    auto const list = call_within("recording_list", json::object(), 5s);
    ASSERT_TRUE(list) << "the list hung";
    ASSERT_TRUE(*list) << list->error();
    std::map<std::string, json> by_id;
    for (auto const& entry : **list)
        by_id[entry.at("id")] = entry;
    ASSERT_EQ(by_id.size(), 9u) << (*list)->dump();

    EXPECT_EQ(by_id["2026-01-01_00-00-00"]["damaged"], nullptr);
    EXPECT_EQ(by_id["2026-01-01_00-00-00"]["port"], "/dev/ttyUSB0");
    struct Case {
        char const* id;
        char const* reason;
    };
    for (auto const& [id, reason] : std::initializer_list<Case> { { "deep", "trop imbriqué" },
             { "long", "trop volumineux" }, { "text", "JSON invalide" }, { "array", "pas un objet JSON" },
             { "fifo", "pas un fichier ordinaire" }, { "link", "lien symbolique refusé" } }) {
        auto const& entry = by_id[id];
        ASSERT_TRUE(entry["damaged"].is_string()) << id << " " << entry;
        EXPECT_NE(entry["damaged"].get<std::string>().find(reason), std::string::npos) << id << " " << entry;
        EXPECT_GT(entry["bytes"].get<std::uint64_t>(), 0u) << id;
    }
    for (char const* id : { "fifo-index", "linked-index" }) {
        EXPECT_EQ(by_id[id]["damaged"], nullptr) << id;
        EXPECT_EQ(by_id[id]["durationMs"], 0) << id;
    }
    // A damaged recording can still be deleted.
    EXPECT_EQ(call("recording_delete", json { { "id", "deep" } }), json(nullptr));
}

TEST_F(RecordingFilesInput, ReplayReadsOnlyRegularFilesAndNeverWaitsOnAFifo)
{
    // The index a FIFO: played without it.
    write(folder("fifo-index") / "metadata.json", "{}");
    fifo(m_root / "fifo-index" / "index.csv");
    auto opened = call_within("connect_serial", json { { "portName", "replay:fifo-index" }, { "baudRate", 9600 } }, 5s);
    ASSERT_TRUE(opened) << "the replay hung on its index";
    EXPECT_EQ(*opened, json(nullptr));
    EXPECT_TRUE(m_log->wait_for([](auto const& events) { return has_state(events, "error"); }));
    EXPECT_EQ(m_log->data().first, "$A*00\r\n");
    call("disconnect_serial");

    // The antenna's file a FIFO, or a link to another file: refused.
    fs::create_directories(m_root / "fifo-antenna");
    write(m_root / "fifo-antenna" / "metadata.json", "{}");
    fifo(m_root / "fifo-antenna" / "antenna.nmea");
    write(folder("linked-antenna") / "metadata.json", json { { "files", { { "antenna", { "other.nmea" } } } } }.dump());
    fs::create_symlink(m_root / "linked-antenna" / "antenna.nmea", m_root / "linked-antenna" / "other.nmea");
    for (std::string const id : { "fifo-antenna", "linked-antenna" }) {
        auto refused = call_within("connect_serial", json { { "portName", "replay:" + id }, { "baudRate", 9600 } }, 5s);
        ASSERT_TRUE(refused) << id << ": the replay hung";
        ASSERT_FALSE(*refused) << id;
        EXPECT_TRUE(refused->error().starts_with("Enregistrement illisible: ")) << refused->error();
    }
}

TEST_F(RecordingFilesInput, ReplayMemoryIsBoundedWhateverTheFilesSay)
{
    // 200 MB of antenna bytes (a sparse file) recorded at 1 baud, no index.
    fs::path const sparse = folder("sparse", "");
    write(sparse / "metadata.json", json { { "baud", 1 } }.dump());
    constexpr std::uint64_t size = 200'000'000;
    fs::resize_file(sparse / "antenna.nmea", size);
    auto stream = app::load_replay_stream(sparse.string());
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_LE(stream->rows.size(), app::MAX_TIMING_ROWS);
    EXPECT_EQ(stream->rows.back().end, size);
    // At 1 baud (a tenth of a byte a second, counted as one) the last byte
    // arrives 200 000 000 s after the start.
    EXPECT_EQ(stream->duration_ms, std::int64_t { 200'000'000'000 });

    // An index longer than the bound is thinned, still covering every byte
    // in time order; a line without end is not kept whole.
    app::TimingIndex index(10 * app::MAX_TIMING_ROWS);
    index.feed("time_ms,stream,end\n" + std::string(100'000, '7'));
    index.feed("\n");
    std::string rows;
    for (std::size_t k = 1; k <= 3 * app::MAX_TIMING_ROWS; ++k) {
        rows += std::to_string(k) + ",antenna," + std::to_string(3 * k) + "\n";
        if (rows.size() > 1'000'000) {
            index.feed(rows);
            rows.clear();
        }
    }
    index.feed(rows);
    auto const kept = index.finish(115200);
    ASSERT_LE(kept.size(), app::MAX_TIMING_ROWS);
    ASSERT_GT(kept.size(), app::MAX_TIMING_ROWS / 4);
    EXPECT_EQ(kept.back().end, 10 * app::MAX_TIMING_ROWS);
    EXPECT_EQ(kept[kept.size() - 2].ms, static_cast<std::int64_t>(3 * app::MAX_TIMING_ROWS));
    for (std::size_t k = 1; k < kept.size(); ++k)
        ASSERT_TRUE(kept[k - 1].ms <= kept[k].ms && kept[k - 1].end < kept[k].end) << k;
}

}
