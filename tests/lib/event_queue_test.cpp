/*
 * Exercises the queue that carries host events to a web page as script text. A push reports
 * whether the main loop must be woken, take_batch hands over what has gathered, and batch_done
 * with that batch's generation clears the way for the next one. Nothing leaves before page_ready,
 * and page_unloaded puts the queue back into that waiting state. Later tests cover the encoding of
 * payloads, the size bound, pushes from several threads and the joining of neighbouring
 * serial-data chunks.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/event_queue.h"

namespace {

using app::EventQueue;
using app::json;

TEST(EventQueue, HoldsEventsUntilThePageIsReady)
{
    EventQueue queue;
    EXPECT_TRUE(queue.push("serial-state", { { "state", "connecting" }, { "message", "Connexion a x" } }));
    EXPECT_FALSE(queue.push("serial-state", { { "state", "connected" }, { "message", nullptr } }))
        << "one wake-up is enough until the main loop drains";
    EXPECT_FALSE(queue.take_batch()) << "nothing goes to a page that has not announced itself";

    queue.page_ready();
    auto batch = queue.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->events, 2u);
    // Keys come out in alphabetical order, so message precedes state although each push names
    // state first; the exact comparison relies on it.
    EXPECT_EQ(batch->script(),
        "window.__steloBridge&&window.__steloBridge.deliver(["
        R"(["serial-state",{"message":"Connexion a x","state":"connecting"}],)"
        R"(["serial-state",{"message":null,"state":"connected"}]]);)");
}

TEST(EventQueue, OneBatchInFlightAtATime)
{
    EventQueue queue;
    queue.page_ready();
    queue.push("a", json::object());
    auto first = queue.take_batch();
    ASSERT_TRUE(first);
    EXPECT_FALSE(queue.push("b", json::object())) << "the end of the batch in flight drains again: no wake-up";
    EXPECT_FALSE(queue.take_batch()) << "the first batch has not been evaluated yet";
    queue.batch_done(first->generation);
    auto second = queue.take_batch();
    ASSERT_TRUE(second);
    EXPECT_NE(second->script().find(R"(["b",{}])"), std::string::npos);

    queue.batch_done(second->generation);
    EXPECT_FALSE(queue.take_batch()) << "nothing waits";
    EXPECT_TRUE(queue.push("c", json::object())) << "nothing in flight and the main loop found the queue empty";
}

TEST(EventQueue, ReloadForgetsTheOldPagesEvaluationAndHoldsNewEvents)
{
    EventQueue queue;
    queue.page_ready();
    queue.push("a", json::object());
    auto stale = queue.take_batch();
    ASSERT_TRUE(stale);

    queue.page_unloaded();
    queue.push("b", json::object());
    queue.batch_done(stale->generation); // the old document's answer comes late
    EXPECT_FALSE(queue.take_batch()) << "the new document is not ready yet";

    queue.page_ready();
    auto batch = queue.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->events, 1u);
    // Event c has to be waiting here, or the refusal below could come from an empty queue and say
    // nothing about the stale generation.
    queue.push("c", json::object());
    queue.batch_done(stale->generation);
    EXPECT_FALSE(queue.take_batch()) << "a stale completion must not release the current batch";
}

TEST(EventQueue, PayloadTextCannotBreakOutOfItsString)
{
    // The quote and bracket would end the string and the call, the closing tag a script element,
    // and U+2028 and U+2029 count as line ends in older JavaScript.
    std::string const hostile = "\"]);alert(1);//</script>\u2028\u2029\n\x01";
    auto entry = EventQueue::entry_for("serial-data", { { "text", hostile }, { "bytes", 3 } });
    // Unsigned on purpose: where char is signed, a byte such as 0xE2 would read as -30 and pass
    // the comparison.
    for (unsigned char c : entry)
        EXPECT_LT(c, 0x80) << "entries are pure ASCII";
    auto parsed = json::parse(entry);
    EXPECT_EQ(parsed[1]["text"], hostile);

    // Bytes that are not UTF-8 are replaced, never thrown on.
    auto bad = EventQueue::entry_for("serial-data", { { "text", std::string("\xff\xfe") }, { "bytes", 2 } });
    // One U+FFFD (EF BF BD) stands for each bad byte, so two bytes in give two replacement
    // characters out.
    EXPECT_EQ(json::parse(bad)[1]["text"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(EventQueue, LargeBacklogIsSplitIntoBoundedBatchesInOrder)
{
    EventQueue queue;
    queue.page_ready();
    std::string const text(1000, 'x');
    constexpr int COUNT = 5000;
    // Here bytes carries the loop index rather than a length, as a sequence number; the count
    // below holds only if these entries are not joined.
    for (int i = 0; i < COUNT; ++i)
        queue.push("serial-data", { { "text", text }, { "bytes", i } });
    int next = 0;
    while (auto batch = queue.take_batch()) {
        EXPECT_LE(batch->text.size(), EventQueue::MAX_BATCH_BYTES);
        auto entries = json::parse(batch->text);
        for (auto const& e : entries)
            EXPECT_EQ(e[1]["bytes"], next++);
        // Without this the next take_batch would be refused, the loop would end after one batch
        // and next would stop short of COUNT.
        queue.batch_done(batch->generation);
    }
    EXPECT_EQ(next, COUNT);
}

TEST(EventQueue, ConcurrentEmittersKeepTheirOwnOrder)
{
    EventQueue queue;
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 20000;
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                queue.push("e", { { "t", t }, { "i", i } });
        });
    for (auto& thread : threads)
        thread.join();
    queue.page_ready();
    std::vector<int> next(THREADS, 0);
    int total = 0;
    while (auto batch = queue.take_batch()) {
        for (auto const& e : json::parse(batch->text)) {
            int const t = e[1]["t"];
            // Threads may interleave freely; what must hold is that each thread's own counter
            // arrives without a gap or a swap.
            EXPECT_EQ(e[1]["i"], next[t]++);
            ++total;
        }
        queue.batch_done(batch->generation);
    }
    EXPECT_EQ(total, THREADS * PER_THREAD);
}

json entries_of(EventQueue::Batch const& batch) { return json::parse(batch.text); }

json chunk(std::string text)
{
    // Measured before the move below, which may leave text empty.
    auto const bytes = static_cast<std::uint64_t>(text.size());
    return { { "text", std::move(text) }, { "bytes", bytes } };
}

TEST(EventQueue, ConsecutiveStreamChunksReachThePageAsOneInOrder)
{
    EventQueue queue;
    queue.page_ready();
    EXPECT_TRUE(queue.push("serial-data", chunk("$GPHDT,27")));
    EXPECT_FALSE(queue.push("serial-data", chunk("4.1,T*0B\r\n"))) << "a joined chunk needs no second wake-up";
    queue.push("serial-state", { { "state", "error" } });
    queue.push("serial-data", chunk("SL OK\r\n"));
    // Four pushes make three entries: 9 and 10 bytes join into one of 19, and the state event
    // keeps the last chunk from joining across it.
    EXPECT_EQ(queue.held_events(), 3u);
    auto batch = queue.take_batch();
    ASSERT_TRUE(batch);
    EXPECT_EQ(entries_of(*batch),
        json::parse(R"([["serial-data",{"bytes":19,"text":"$GPHDT,274.1,T*0B\r\n"}],)"
                    R"(["serial-state",{"state":"error"}],["serial-data",{"bytes":7,"text":"SL OK\r\n"}]])"));

    // Chunks read while a batch is in flight wait for it, together; a long
    // run of them is cut so that no entry grows without end.
    std::string const big(EventQueue::MAX_JOINED_TEXT_BYTES / 2 + 1, 'x');
    queue.push("serial-data", chunk("a"));
    queue.push("serial-data", chunk(big));
    // Two halves of the limit plus one byte each exceed it together, so this chunk opens a second
    // entry while "a" stays joined to the first.
    queue.push("serial-data", chunk(big));
    queue.batch_done(batch->generation);
    batch = queue.take_batch();
    ASSERT_TRUE(batch);
    auto const joined = entries_of(*batch);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[0][1]["text"], "a" + big);
    EXPECT_EQ(joined[1][1]["bytes"], big.size());
}

TEST(EventQueue, ChunksStayApartWhenJoiningIsOffOrTheyCarryMore)
{
    EventQueue apart(false);
    apart.page_ready();
    apart.push("serial-data", chunk("a"));
    apart.push("serial-data", chunk("b"));
    EXPECT_EQ(entries_of(*apart.take_batch()).size(), 2u);

    EventQueue queue;
    queue.page_ready();
    queue.push("serial-data", chunk("a"));
    queue.push("serial-data", { { "text", "b" }, { "bytes", 1u }, { "replay", true } });
    EXPECT_EQ(entries_of(*queue.take_batch()).size(), 2u) << "a payload with more than text and bytes is kept whole";
}

}
