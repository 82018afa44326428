// Sharing's outputs. The publisher (the link's reader) sends what it
// publishes itself, on non-blocking descriptors that never make it wait: a
// client that cannot take more keeps its rest in a backlog of its own, and
// is dropped once that passes the bound. Handing every chunk to another
// thread would wake that thread for each one, and a wake-up costs more
// than the sends. A thread of its own runs an epoll loop over the
// listeners, the clients (their backlogs, what they send, their going),
// the virtual serial port, the settings and a timer for the sentences
// held back; it also keeps the state the page reads.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "sharing_sockets_posix.h"
#include "sharing_transport.h"

namespace sharing {

namespace {

using platform::Endpoint;
using platform::OwnedFd;
using SteadyClock = std::chrono::steady_clock;

// Published bytes waiting for the loop beyond this are dropped: only a
// loop that no longer runs lets them pile up.
constexpr std::size_t MAX_PENDING_BYTES = 4u << 20;
// What a client sends is read and dropped, this much per wake-up at most,
// so one that floods cannot keep the loop to itself.
constexpr std::size_t MAX_DISCARD_PER_WAKE = 64 * 1024;
// The system's own buffer for each client: with it, a client that stops
// reading holds at most this (twice, as the kernel counts) plus its
// backlog, and the backlog's bound is what drops it.
constexpr int CLIENT_SEND_BUFFER_BYTES = 64 * 1024;
constexpr auto TICK = std::chrono::milliseconds(1000);
constexpr auto COUNTER_PERIOD = std::chrono::milliseconds(250);
// Sentences that arrive within this of the last sent wait and go together
// with the first chunk after it: on a saturated link that saves most of the
// writes to each client, and a sentence on a quiet link still goes at once.
constexpr auto COALESCE = std::chrono::milliseconds(15);
// Held sentences that no chunk follows (the link fell quiet) go from the
// loop's timer, after COALESCE and the gap the link leaves between chunks
// (a little more, this at most): on a busy link the next chunk comes first
// and sends them, and the loop is not woken.
constexpr auto CHUNK_GAP_AT_MOST = COALESCE;
constexpr auto CHUNK_GAP_MARGIN = std::chrono::milliseconds(1);

std::string reason(int error) { return std::system_category().message(error); }

json endpoint_json(Endpoint const& e) { return { { "address", e.address }, { "port", e.port } }; }

struct Client {
    OwnedFd fd;
    Endpoint peer;
    std::string backlog;
    std::uint64_t bytes_sent = 0;
    SteadyClock::time_point connected;
    bool watching_output = false;
};

struct TcpOutput {
    std::optional<platform::Listener> listener;
    std::list<Client> clients;
    std::uint64_t sentences = 0;
    std::uint64_t bytes = 0;
    std::uint64_t dropped = 0;
    std::optional<std::string> failure;
};

struct UdpOutput {
    OwnedFd fd;
    std::optional<Endpoint> destination;
    std::uint64_t datagrams = 0;
    std::uint64_t sentences = 0;
    std::uint64_t bytes = 0;
    std::optional<std::string> failure;
};

struct SerialOutput {
    std::optional<platform::VirtualSerial> port;
    std::optional<std::string> path;
    std::uint64_t sentences = 0;
    std::uint64_t bytes = 0;
    std::optional<std::string> failure;
};

class EpollTransport final : public SharingTransport {
public:
    EpollTransport()
        : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
        , m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
        , m_held_timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        add(m_wake.get(), EPOLLIN);
        add(m_held_timer.get(), EPOLLIN);
        // Shown before the port is first opened, so the user knows the name.
        m_serial.path = platform::virtual_serial_path();
        m_thread = std::thread([this] { run(); });
    }

    ~EpollTransport() override
    {
        {
            std::lock_guard guard(m_queue_mutex);
            m_stopping = true;
        }
        wake();
        m_thread.join();
        if (m_serial.port)
            platform::remove_virtual_serial_link(*m_serial.port);
    }

    void configure(OutputSettings const& settings) override
    {
        std::unique_lock guard(m_queue_mutex);
        auto const wanted = ++m_requested;
        m_wanted = settings;
        guard.unlock();
        wake();
        guard.lock();
        m_applied_cv.wait_for(guard, std::chrono::seconds(5), [&] { return m_applied >= wanted || m_stopping; });
    }

    void publish(std::string_view sentences, std::size_t count) override
    {
        std::lock_guard guard(m_out_mutex);
        if (!m_listened.load(std::memory_order_relaxed) || m_held.size() + sentences.size() > MAX_PENDING_BYTES)
            return;
        m_held.append(sentences);
        m_held_count += count;
        auto const now = SteadyClock::now();
        auto const gap = std::min<SteadyClock::duration>(now - m_last_published, CHUNK_GAP_AT_MOST);
        m_last_published = now;
        if (now - m_last_sent >= COALESCE)
            send_held(now);
        else
            hold_until(m_last_sent + COALESCE + gap + CHUNK_GAP_MARGIN);
    }

    bool listened() const override { return m_listened.load(std::memory_order_relaxed); }

    json state() const override
    {
        std::lock_guard guard(m_state_mutex);
        return m_state;
    }

    void on_change(std::function<void()> changed) override { m_changed = std::move(changed); }

private:
    void wake() const
    {
        std::uint64_t const one = 1;
        [[maybe_unused]] auto written = ::write(m_wake.get(), &one, sizeof one);
    }

    void add(int fd, std::uint32_t events) const
    {
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event);
    }

    void modify(int fd, std::uint32_t events) const
    {
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &event);
    }

    void run()
    {
        try {
            loop();
        } catch (std::exception const& e) {
            std::lock_guard guard(m_state_mutex);
            m_state["tcp"]["failure"] = std::string("Partage arrêté : ") + e.what();
        }
        std::lock_guard guard(m_queue_mutex);
        m_stopping = true;
        m_applied_cv.notify_all();
    }

    void loop()
    {
        {
            std::lock_guard guard(m_out_mutex);
            snapshot();
        }
        std::array<epoll_event, 64> events {};
        auto next_tick = SteadyClock::now() + TICK;
        while (true) {
            auto wake_at = next_tick;
            {
                std::lock_guard guard(m_out_mutex);
                // The publisher moves the counters without waking the loop:
                // while someone listens the state follows them a few times a
                // second, not at each chunk.
                if (m_listened.load(std::memory_order_relaxed))
                    wake_at = std::min(wake_at, m_last_snapshot + COUNTER_PERIOD);
                if (m_listener_resting_until)
                    wake_at = std::min(wake_at, *m_listener_resting_until);
            }
            // Rounded up: a wait cut to 0 ms would spin until the moment came.
            auto const wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - SteadyClock::now());
            int const n = ::epoll_wait(
                m_epoll.get(), events.data(), int(events.size()), int(std::max<std::int64_t>(0, wait.count())));
            if (n < 0 && errno != EINTR)
                throw std::system_error(errno, std::system_category(), "epoll_wait");
            bool changed = false;
            {
                std::lock_guard guard(m_out_mutex);
                if (m_listener_resting_until && SteadyClock::now() >= *m_listener_resting_until) {
                    m_listener_resting_until.reset();
                    if (m_tcp.listener)
                        add(m_tcp.listener->fd.get(), EPOLLIN);
                }
                for (int i = 0; i < n; ++i)
                    handle(events[std::size_t(i)]);
                if (!apply_requested())
                    return;
                bool tick = false;
                if (SteadyClock::now() >= next_tick) {
                    next_tick = SteadyClock::now() + TICK;
                    tick = !m_tcp.clients.empty();
                }
                bool const counters_due = m_counters_moved && SteadyClock::now() - m_last_snapshot >= COUNTER_PERIOD;
                if (m_dirty || tick || counters_due) {
                    snapshot();
                    m_counters_moved = false;
                    m_last_snapshot = SteadyClock::now();
                }
                changed = m_dirty || tick;
                m_dirty = false;
            }
            if (changed && m_changed)
                m_changed();
        }
    }

    void handle(epoll_event const& event)
    {
        int const fd = event.data.fd;
        if (fd == m_wake.get() || fd == m_held_timer.get()) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
            if (fd == m_held_timer.get()) {
                m_held_timer_set = false;
                if (!m_held.empty())
                    send_held(SteadyClock::now());
            }
            return;
        }
        if (m_tcp.listener && fd == m_tcp.listener->fd.get()) {
            accept_clients();
            return;
        }
        if (m_serial.port && fd == m_serial.port->master.get()) {
            discard_input(fd);
            return;
        }
        for (auto it = m_tcp.clients.begin(); it != m_tcp.clients.end(); ++it) {
            if (it->fd.get() != fd)
                continue;
            bool keep = true;
            if (event.events & (EPOLLERR | EPOLLHUP))
                keep = false;
            if (keep && (event.events & EPOLLIN))
                keep = discard_input(fd);
            if (keep && (event.events & EPOLLOUT))
                keep = flush(*it);
            if (!keep)
                close_client(it);
            return;
        }
    }

    // Reads and drops what `fd` sends; false when the peer is gone.
    static bool discard_input(int fd)
    {
        std::array<char, 4096> scrap {};
        std::size_t total = 0;
        while (total < MAX_DISCARD_PER_WAKE) {
            auto const got = ::read(fd, scrap.data(), scrap.size());
            if (got > 0) {
                total += std::size_t(got);
                continue;
            }
            if (got == 0)
                return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EIO;
        }
        return true;
    }

    void accept_clients()
    {
        while (true) {
            int const fd = ::accept4(m_tcp.listener->fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors, the waiting client stays queued and
                // the listener ready: it rests a second rather than spin.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_tcp.listener->fd.get(), nullptr);
                    m_listener_resting_until = SteadyClock::now() + TICK;
                }
                return;
            }
            OwnedFd owned(fd);
            if (m_tcp.clients.size() >= MAX_TCP_CLIENTS)
                continue; // closed at once: the server is full
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &CLIENT_SEND_BUFFER_BYTES, sizeof CLIENT_SEND_BUFFER_BYTES);
            Client client;
            client.peer = platform::peer_of(fd);
            client.connected = SteadyClock::now();
            client.fd = std::move(owned);
            add(fd, EPOLLIN | EPOLLRDHUP);
            m_tcp.clients.push_back(std::move(client));
            m_dirty = true;
            update_listened();
        }
    }

    void close_client(std::list<Client>::iterator it)
    {
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, it->fd.get(), nullptr);
        m_tcp.clients.erase(it);
        m_dirty = true;
        update_listened();
    }

    // Writes what the client's backlog holds; false when it failed.
    bool flush(Client& client)
    {
        while (!client.backlog.empty()) {
            auto const sent = ::send(client.fd.get(), client.backlog.data(), client.backlog.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                return false;
            }
            client.backlog.erase(0, std::size_t(sent));
            client.bytes_sent += std::size_t(sent);
            m_tcp.bytes += std::size_t(sent);
        }
        bool const want_output = !client.backlog.empty();
        if (want_output != client.watching_output) {
            modify(client.fd.get(), EPOLLIN | EPOLLRDHUP | (want_output ? EPOLLOUT : 0u));
            client.watching_output = want_output;
        }
        return true;
    }

    // Applies the latest settings, if they changed; false to stop.
    bool apply_requested()
    {
        std::optional<OutputSettings> wanted;
        std::uint64_t request = 0;
        {
            std::lock_guard guard(m_queue_mutex);
            if (m_stopping)
                return false;
            if (m_requested != m_applied) {
                wanted = m_wanted;
                request = m_requested;
            }
        }
        if (wanted) {
            apply(*wanted);
            snapshot();
            {
                std::lock_guard guard(m_queue_mutex);
                m_applied = request;
            }
            m_applied_cv.notify_all();
            m_dirty = true;
        }
        return true;
    }

    // Sends what is held to every output. Under m_out_mutex.
    void send_held(SteadyClock::time_point now)
    {
        if (m_held_timer_set) {
            itimerspec const off {};
            ::timerfd_settime(m_held_timer.get(), 0, &off, nullptr);
            m_held_timer_set = false;
        }
        if (m_held.empty())
            return;
        m_last_sent = now;
        bool const was_dirty = m_dirty;
        // Swapped out: a client dropped on the way may leave nobody
        // listening, which empties what is held.
        m_sending.swap(m_held);
        distribute(m_sending, m_held_count);
        m_sending.clear();
        m_held_count = 0;
        // A client dropped or gone: the loop tells the page.
        if (m_dirty && !was_dirty && std::this_thread::get_id() != m_thread.get_id())
            wake();
    }

    // Makes the loop send what is held at `at`, unless a chunk does first.
    void hold_until(SteadyClock::time_point at)
    {
        if (m_held_timer_set)
            return;
        auto const since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        itimerspec when {};
        when.it_value.tv_sec = since_epoch / 1'000'000'000;
        when.it_value.tv_nsec = since_epoch % 1'000'000'000;
        ::timerfd_settime(m_held_timer.get(), TFD_TIMER_ABSTIME, &when, nullptr);
        m_held_timer_set = true;
    }

    // Whether any output has someone to send to. Under m_out_mutex.
    void update_listened()
    {
        bool const listened = !m_tcp.clients.empty() || (m_udp.fd && m_udp.destination) || m_serial.port;
        if (!listened) {
            m_held.clear();
            m_held_count = 0;
        }
        m_listened.store(listened, std::memory_order_relaxed);
    }

    void distribute(std::string const& bytes, std::size_t count)
    {
        m_counters_moved = true;
        if (!m_tcp.clients.empty())
            m_tcp.sentences += count;
        for (auto it = m_tcp.clients.begin(); it != m_tcp.clients.end();) {
            auto current = it++;
            if (current->backlog.size() + bytes.size() > MAX_CLIENT_BACKLOG_BYTES) {
                ++m_tcp.dropped;
                close_client(current);
                continue;
            }
            current->backlog.append(bytes);
            if (!flush(*current))
                close_client(current);
        }
        if (m_udp.fd && m_udp.destination)
            broadcast(bytes);
        if (m_serial.port)
            write_serial(bytes, count);
    }

    // Whole sentences, as many as fit in one datagram.
    void broadcast(std::string const& bytes)
    {
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_udp.destination->port);
        ::inet_pton(AF_INET, m_udp.destination->address.c_str(), &to.sin_addr);
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = start;
            std::size_t sentences = 0;
            while (end < bytes.size()) {
                auto const line_end = bytes.find('\n', end);
                std::size_t const next = line_end == std::string::npos ? bytes.size() : line_end + 1;
                if ((next - start > MAX_DATAGRAM_BYTES || m_datagram_per_line) && end > start)
                    break;
                end = next;
                ++sentences;
            }
            auto const sent = ::sendto(m_udp.fd.get(), bytes.data() + start, end - start, MSG_NOSIGNAL,
                reinterpret_cast<sockaddr const*>(&to), sizeof to);
            if (sent >= 0) {
                ++m_udp.datagrams;
                m_udp.sentences += sentences;
                m_udp.bytes += std::size_t(sent);
                if (m_udp.failure) {
                    m_udp.failure.reset();
                    m_dirty = true;
                }
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && !m_udp.failure) {
                m_udp.failure = "Diffusion impossible : " + reason(errno);
                m_dirty = true;
            }
            start = end;
        }
    }

    void write_serial(std::string const& bytes, std::size_t count)
    {
        int const master = m_serial.port->master.get();
        auto sent = ::write(master, bytes.data(), bytes.size());
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nobody reads the port: what waits there is old, make room
            // for what is new.
            ::tcflush(m_serial.port->slave.get(), TCIFLUSH);
            sent = ::write(master, bytes.data(), bytes.size());
        }
        if (sent > 0) {
            m_serial.bytes += std::size_t(sent);
            m_serial.sentences += count;
        }
    }

    void apply(OutputSettings const& wanted)
    {
        apply_tcp(wanted);
        m_datagram_per_line = wanted.datagram_per_line;
        apply_udp(wanted.udp);
        apply_serial(wanted.serial);
        update_listened();
    }

    void apply_tcp(OutputSettings const& wanted)
    {
        bool const same
            = m_tcp.listener && wanted.tcp.enabled && m_network == wanted.network && m_tcp_port == wanted.tcp.port;
        if (same)
            return;
        if (m_tcp.listener) {
            ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_tcp.listener->fd.get(), nullptr);
            // Closed before the new one binds: it may want the same port.
            m_tcp.listener.reset();
            m_listener_resting_until.reset();
        }
        m_network = wanted.network;
        m_tcp_port = wanted.tcp.port;
        m_tcp.failure.reset();
        if (!wanted.tcp.enabled) {
            while (!m_tcp.clients.empty())
                close_client(m_tcp.clients.begin());
            return;
        }
        // Off the boat's network, only this machine's programs stay.
        if (!wanted.network) {
            for (auto it = m_tcp.clients.begin(); it != m_tcp.clients.end();) {
                auto current = it++;
                if (!platform::is_loopback(current->peer.address))
                    close_client(current);
            }
        }
        auto listener = platform::open_listener(wanted.network, wanted.tcp.port, PORT_FALLBACK_SPAN);
        if (!listener) {
            m_tcp.failure = listener.error();
            return;
        }
        m_tcp.listener = std::move(*listener);
        add(m_tcp.listener->fd.get(), EPOLLIN);
    }

    void apply_udp(UdpSettings const& wanted)
    {
        m_udp.fd.reset();
        m_udp.destination.reset();
        m_udp.failure.reset();
        if (!wanted.enabled)
            return;
        std::string address = "255.255.255.255";
        if (!wanted.interface_name.empty()) {
            address.clear();
            for (auto const& candidate : platform::broadcast_interfaces()) {
                if (candidate.name == wanted.interface_name)
                    address = candidate.broadcast;
            }
            if (address.empty()) {
                m_udp.failure = "Interface réseau introuvable : " + wanted.interface_name;
                return;
            }
        }
        OwnedFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        int const one = 1;
        if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
            m_udp.failure = "Diffusion impossible : " + reason(errno);
            return;
        }
        m_udp.fd = std::move(fd);
        m_udp.destination = Endpoint { address, wanted.port };
    }

    void apply_serial(SerialSettings const& wanted)
    {
        if (wanted.enabled == bool(m_serial.port) && (wanted.enabled || !m_serial.failure))
            return;
        if (m_serial.port) {
            ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_serial.port->master.get(), nullptr);
            platform::remove_virtual_serial_link(*m_serial.port);
            m_serial.port.reset();
        }
        m_serial.failure.reset();
        m_serial.path = platform::virtual_serial_path();
        if (!wanted.enabled)
            return;
        if (!m_serial.path) {
            m_serial.failure = "Port série virtuel indisponible : XDG_RUNTIME_DIR n'est pas défini";
            return;
        }
        auto port = platform::open_virtual_serial(*m_serial.path);
        if (!port) {
            m_serial.failure = port.error();
            return;
        }
        m_serial.port = std::move(*port);
        add(m_serial.port->master.get(), EPOLLIN);
    }

    static json text_or_null(std::optional<std::string> const& text) { return text ? json(*text) : json(nullptr); }

    // The state as the page reads it, rebuilt on the loop's thread.
    void snapshot()
    {
        json tcp { { "enabled", m_wanted_snapshot().tcp.enabled }, { "active", bool(m_tcp.listener) },
            { "port", m_tcp.listener ? json(m_tcp.listener->port) : json(nullptr) },
            { "fallback", m_tcp.listener && m_tcp.listener->fallback }, { "listening", json::array() },
            { "clients", json::array() }, { "sentencesSent", m_tcp.sentences }, { "bytesSent", m_tcp.bytes },
            { "clientsDropped", m_tcp.dropped }, { "failure", text_or_null(m_tcp.failure) } };
        if (m_tcp.listener) {
            for (auto const& e : m_tcp.listener->endpoints)
                tcp["listening"].push_back(endpoint_json(e));
        }
        auto const now = SteadyClock::now();
        for (auto const& c : m_tcp.clients) {
            tcp["clients"].push_back({ { "address", c.peer.address }, { "port", c.peer.port },
                { "bytesSent", c.bytes_sent }, { "backlogBytes", c.backlog.size() },
                { "connectedMs", std::chrono::duration_cast<std::chrono::milliseconds>(now - c.connected).count() } });
        }
        json udp { { "enabled", m_wanted_snapshot().udp.enabled }, { "active", bool(m_udp.fd) },
            { "destination", m_udp.destination ? endpoint_json(*m_udp.destination) : json(nullptr) },
            { "datagramsSent", m_udp.datagrams }, { "sentencesSent", m_udp.sentences }, { "bytesSent", m_udp.bytes },
            { "failure", text_or_null(m_udp.failure) } };
        json serial { { "enabled", m_wanted_snapshot().serial.enabled }, { "active", bool(m_serial.port) },
            { "path", text_or_null(m_serial.path) },
            { "device", m_serial.port ? json(m_serial.port->device) : json(nullptr) },
            { "sentencesSent", m_serial.sentences }, { "bytesSent", m_serial.bytes },
            { "failure", text_or_null(m_serial.failure) } };
        if (m_dirty || m_addresses.is_null()) {
            m_addresses = json::array();
            for (auto const& a : platform::network_addresses())
                m_addresses.push_back({ { "interface", a.interface_name }, { "address", a.address } });
            m_interfaces = json::array();
            for (auto const& i : platform::broadcast_interfaces())
                m_interfaces.push_back({ { "name", i.name }, { "broadcast", i.broadcast } });
        }
        json state { { "tcp", std::move(tcp) }, { "udp", std::move(udp) }, { "serial", std::move(serial) },
            { "addresses", m_addresses }, { "interfaces", m_interfaces } };
        std::lock_guard guard(m_state_mutex);
        m_state = std::move(state);
    }

    OutputSettings m_wanted_snapshot() const
    {
        std::lock_guard guard(m_queue_mutex);
        return m_wanted;
    }

    OwnedFd m_epoll;
    OwnedFd m_wake;

    OwnedFd m_held_timer;

    mutable std::mutex m_queue_mutex;
    OutputSettings m_wanted { false, { false, 0 }, {}, {} }; // guarded by m_queue_mutex
    std::uint64_t m_requested = 0; // guarded by m_queue_mutex
    std::uint64_t m_applied = 0; // guarded by m_queue_mutex
    bool m_stopping = false; // guarded by m_queue_mutex
    std::condition_variable m_applied_cv;

    mutable std::mutex m_state_mutex;
    json m_state = json::object(); // guarded by m_state_mutex

    std::function<void()> m_changed;

    // The outputs, used by the loop and the publisher: guarded by
    // m_out_mutex (m_queue_mutex may be taken under it, never the reverse).
    std::mutex m_out_mutex;
    std::atomic<bool> m_listened { false };
    std::string m_held; // published, to go with what follows
    std::string m_sending; // what is being sent, its buffer kept for the next
    std::size_t m_held_count = 0;
    bool m_held_timer_set = false;
    TcpOutput m_tcp;
    UdpOutput m_udp;
    SerialOutput m_serial;
    bool m_network = false;
    bool m_datagram_per_line = false;
    std::uint16_t m_tcp_port = 0;
    bool m_dirty = false;
    bool m_counters_moved = false;
    SteadyClock::time_point m_last_snapshot;
    SteadyClock::time_point m_last_sent;
    SteadyClock::time_point m_last_published;
    std::optional<SteadyClock::time_point> m_listener_resting_until;
    json m_addresses;
    json m_interfaces;

    std::thread m_thread;
};

}

std::unique_ptr<SharingTransport> make_sharing_transport() { return std::make_unique<EpollTransport>(); }

}
