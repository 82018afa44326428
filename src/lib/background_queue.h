#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace app {

// Runs jobs one at a time, in the order they were posted, on a thread of
// its own. For work that may wait on another program (the desktop's secret
// store) and must not hold the window meanwhile, while calls to the same
// service still see each other's effects in order.
class BackgroundQueue {
public:
    BackgroundQueue();
    // Runs the jobs already posted, then ends the thread.
    ~BackgroundQueue();

    BackgroundQueue(BackgroundQueue const&) = delete;
    BackgroundQueue& operator=(BackgroundQueue const&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    std::thread m_thread;
};

}
