#pragma once

// Other users of the antenna's traffic beside the recorder (sharing it
// with other programs): told of each port opened and handed every chunk
// the reader receives, on the reader's own thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace app {

class LinkObserver {
public:
    virtual ~LinkObserver() = default;
    // A port was opened, before its reader starts.
    virtual void link_opened(std::string_view port_name) = 0;
    // Bytes from the antenna as received. On the reader's thread: returns
    // at once and never waits on a disk, a socket or another program.
    virtual void received(std::span<std::uint8_t const> bytes) = 0;
};

class LinkObservers {
public:
    void add(std::shared_ptr<LinkObserver> observer);
    void remove(LinkObserver const* observer);
    void link_opened(std::string_view port_name) const;
    void received(std::span<std::uint8_t const> bytes) const;

private:
    using List = std::vector<std::shared_ptr<LinkObserver>>;
    // A list is replaced, never changed, so the reader takes the lock only
    // to copy the pointer and calls the observers outside it.
    std::shared_ptr<List const> current() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<List const> m_list { std::make_shared<List const>() }; // guarded by m_mutex
};

}
