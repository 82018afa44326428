#include "serial_session.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "bluetooth.h"
#include "port_access.h"
#include "utf8_text.h"

namespace app {

namespace {

constexpr char const* NO_PORT = "Aucun port connecte";
constexpr char const* PORT_LOCKED = "Port serie verrouille";
constexpr char const* LINK_BROKEN = "Lien rompu: ";
constexpr char const* CONNECT_CANCELLED = "Connexion annulée";

// Counts a writer in for as long as it waits for or holds the port lock.
class WaitingWriter {
public:
    explicit WaitingWriter(OpenPort& port)
        : m_port(port)
    {
        m_port.writers_arrived.fetch_add(1);
    }
    ~WaitingWriter() { m_port.writers_done.fetch_add(1); }
    WaitingWriter(WaitingWriter const&) = delete;
    WaitingWriter& operator=(WaitingWriter const&) = delete;

private:
    OpenPort& m_port;
};

void emit_serial_data(AppHandle const& app, std::span<std::uint8_t const> bytes)
{
    try {
        app.emit("serial-data", json { { "text", decode_utf8_lossy(bytes) }, { "bytes", bytes.size() } });
    } catch (...) {
        // A chunk that cannot be delivered is lost like any event the page
        // does not take; the link itself is fine.
    }
}

// One reader per connection. It holds the port lock for exactly one read and
// never while decoding or emitting, so writers never wait on the page.
void serial_reader(AppHandle app, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<OpenPort> port,
    std::shared_ptr<RecordingTap> recording)
{
    try {
        std::array<std::uint8_t, READ_BUFFER_SIZE> buffer {};
        // The device object lives as long as `port`, which this thread shares.
        SerialPort const* watched = nullptr;
        port->device.with([&](std::unique_ptr<SerialPort>& device) { watched = device.get(); });
        while (!stop->load()) {
            // Wait for input without the port lock, then hold the lock only
            // for the read itself, which then returns at once.
            if (watched && !watched->wait_readable(PORT_TIMEOUT_MS)) {
                // A silent link never takes the lock, so look at it here: a
                // lock left unusable still ends the reader within a time-out.
                if (port->device.failed()) {
                    emit_serial_state(app, "error", PORT_LOCKED);
                    return;
                }
                continue;
            }
            auto const waiting = port->writers_arrived.load();
            while (port->writers_done.load() < waiting && !stop->load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            auto outcome = port->device.with([&](std::unique_ptr<SerialPort>& device) { return device->read(buffer); });
            if (!outcome) {
                emit_serial_state(app, "error", PORT_LOCKED);
                return;
            }
            if (!*outcome) {
                if (!stop->load())
                    emit_serial_state(app, "error", LINK_BROKEN + outcome->error());
                return;
            }
            std::optional<std::size_t> count = **outcome;
            if (!count)
                continue; // time-out: check the flag and read again
            if (*count == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                continue;
            }
            recording->received(std::span<std::uint8_t const>(buffer.data(), *count));
            emit_serial_data(app, std::span<std::uint8_t const>(buffer.data(), *count));
        }
    } catch (std::exception const& e) {
        if (!stop->load())
            emit_serial_state(app, "error", LINK_BROKEN + std::string(e.what()));
    } catch (...) {
        if (!stop->load())
            emit_serial_state(app, "error", LINK_BROKEN + std::string("erreur inconnue"));
    }
}

// A device path opens as a tty at `baud_rate`; a Bluetooth antenna's name
// connects through the Bluetooth service, which hands over a socket that has
// no line speed.
// A recording opens like a port, so a replay takes the live link's path.
std::expected<std::unique_ptr<SerialPort>, PortOpenFailure> open_port(
    AppHandle const& app, RecordingTap& recording, std::string const& port_name, std::uint32_t baud_rate)
{
    if (is_replay_port(port_name)) {
        auto replay = recording.open_replay(app, port_name);
        if (!replay)
            return std::unexpected(PortOpenFailure { replay.error() });
        return std::move(*replay);
    }
    if (auto address = bluetooth_address_of(port_name)) {
        auto port = system_bluetooth().connect_serial_profile(*address);
        if (!port)
            return std::unexpected(PortOpenFailure { port.error() });
        return std::move(*port);
    }
    return open_serial_device(port_name, baud_rate);
}

std::unexpected<PortWriteFailure> write_failure(PortWriteError kind, std::string text)
{
    return std::unexpected(PortWriteFailure { kind, std::move(text) });
}

}

void emit_serial_state(
    AppHandle const& app, std::string_view state, std::optional<std::string> message, std::optional<json> access)
{
    try {
        json payload { { "state", state }, { "message", nullptr } };
        if (message)
            payload["message"] = std::move(*message);
        if (access)
            payload["access"] = std::move(*access);
        app.emit("serial-state", payload);
    } catch (...) {
        // The outcome of a state event is not reported anywhere.
    }
}

std::expected<void, PortWriteFailure> write_line_to_port(Locked<SerialSession>& session, std::string_view line)
{
    std::string wire;
    wire.reserve(line.size() + 2);
    wire.append(line).append("\r\n");

    std::shared_ptr<RecordingTap> recording;
    auto share = session.with([&](SerialSession& s) {
        recording = s.recording;
        return s.port;
    });
    if (!share)
        return write_failure(PortWriteError::SessionUnavailable, SERIAL_STATE_UNAVAILABLE);
    std::shared_ptr<OpenPort> port = std::move(*share);
    if (!port)
        return write_failure(PortWriteError::NoPort, NO_PORT);

    WaitingWriter waiting(*port);
    auto written = port->device.with([&](std::unique_ptr<SerialPort>& device) -> Status {
        auto bytes = std::span(reinterpret_cast<std::uint8_t const*>(wire.data()), wire.size());
        if (auto status = device->write_all(bytes); !status)
            return status;
        return device->drain();
    });
    if (!written)
        return write_failure(PortWriteError::PortLocked, PORT_LOCKED);
    if (!*written)
        return write_failure(PortWriteError::Io, written->error());
    if (recording)
        recording->sent(wire);
    return {};
}

Status close_connection(AppHandle const& app, Locked<SerialSession>& session)
{
    // The shares leave the lock in these locals and are let go after it is
    // released: closing a device can take a while and must not hold up
    // other users of the session.
    std::shared_ptr<OpenPort> port;
    std::shared_ptr<std::atomic<bool>> stop;
    bool usable = session.with([&](SerialSession& s) {
        if (s.reader_stop) {
            s.reader_stop->store(true);
            stop = std::move(s.reader_stop);
            s.reader_stop.reset();
        }
        port = std::move(s.port);
        s.port.reset();
        s.port_name.reset();
        ++s.closes;
        emit_serial_state(app, "disconnected", std::nullopt);
    });
    if (!usable)
        return failure(SERIAL_STATE_UNAVAILABLE);
    return {};
}

std::weak_ptr<OpenPort> release_connection(Locked<SerialSession>& session)
{
    std::shared_ptr<OpenPort> port;
    session.with([&](SerialSession& s) {
        if (s.reader_stop)
            s.reader_stop->store(true);
        s.reader_stop.reset();
        port = std::move(s.port);
        s.port.reset();
        s.port_name.reset();
    });
    return port;
}

Status connect_serial(
    AppHandle const& app, Locked<SerialSession>& session, std::string const& port_name, std::uint32_t baud_rate)
{
    if (auto closed = close_connection(app, session); !closed)
        return closed;
    emit_serial_state(app, "connecting", "Connexion a " + port_name);
    std::uint64_t closes = 0;
    session.with([&](SerialSession& s) { closes = s.closes; });

    auto recording = session.with([](SerialSession& s) { return s.recording; }).value_or(nullptr);
    if (!recording)
        return failure(SERIAL_STATE_UNAVAILABLE);
    auto device = open_port(app, *recording, port_name, baud_rate);
    if (!device) {
        // The text stays the system's; a refusal also says who may open the
        // device and what would let this user do so.
        std::optional<json> access;
        if (device.error().code == EACCES)
            access = to_json(describe_port_access_denial(port_name));
        emit_serial_state(app, "error", device.error().text, std::move(access));
        return failure(device.error().text);
    }
    auto port = std::make_shared<OpenPort>(std::move(*device));
    auto stop = std::make_shared<std::atomic<bool>>(false);

    bool cancelled = false;
    bool stored = session.with([&](SerialSession& s) {
        if (s.closes != closes) {
            cancelled = true; // disconnected or connected elsewhere meanwhile
            return;
        }
        s.port = port;
        s.reader_stop = stop;
        s.port_name = port_name;
    });
    if (!stored)
        return failure(SERIAL_STATE_UNAVAILABLE); // the locals close the device
    if (cancelled)
        return failure(CONNECT_CANCELLED);

    // Before the reader starts, so a recording of every connection misses nothing.
    recording->link_opened(app, RecordingSource { port_name, baud_rate, {} });
    try {
        std::thread(serial_reader, app, stop, port, recording).detach();
    } catch (std::system_error const& e) {
        // No reader means no data and no link-loss report: undo the
        // connection rather than leave a port that looks open.
        session.with([&](SerialSession& s) {
            if (s.port == port) {
                s.port.reset();
                s.reader_stop.reset();
                s.port_name.reset();
            }
        });
        std::string reason = e.code().message();
        emit_serial_state(app, "error", reason);
        return failure(reason);
    }

    emit_serial_state(app, "connected", "Connecte a " + port_name);
    return {};
}

Status send_line(Locked<SerialSession>& session, std::string_view line)
{
    auto written = write_line_to_port(session, trim_unicode_whitespace(line));
    if (!written)
        return failure(std::move(written.error().text));
    return {};
}

Result<std::optional<std::string>> serial_status(Locked<SerialSession>& session)
{
    auto name = session.with([](SerialSession& s) { return s.port_name; });
    if (!name)
        return failure(SERIAL_STATE_UNAVAILABLE);
    return *name;
}

}
