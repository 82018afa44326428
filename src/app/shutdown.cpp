#include "shutdown.h"

#include <thread>

#include "ntrip_session.h"
#include "serial_session.h"
#include "sharing_hub.h"

namespace app {

ShutdownReport end_sessions(
    StateRegistry const& registry, std::chrono::milliseconds bound, std::chrono::milliseconds recording_bound)
{
    using clock = std::chrono::steady_clock;
    auto const started = clock::now();
    ShutdownReport report;

    // The stream first: once the port is gone from the session its next
    // write would only fail.
    if (auto ntrip = registry.state<ntrip::NtripSession>()) {
        ntrip->with([](ntrip::NtripSession& s) {
            if (s.stopFlag)
                s.stopFlag->store(true);
            s.stopFlag.reset();
        });
    }

    std::weak_ptr<OpenPort> port;
    std::shared_ptr<RecordingTap> recording;
    if (auto serial = registry.state<SerialSession>()) {
        port = release_connection(*serial);
        recording = serial->with([](SerialSession& s) { return s.recording; }).value_or(nullptr);
    }
    report.had_port = !port.expired();

    auto const deadline = started + bound;
    while (!port.expired() && clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    report.port_closed = report.had_port && port.expired();
    if (auto held = port.lock())
        held->watched->release_exclusive();

    // Once the reader is done, so the recording holds every byte it read:
    // what waits in the queue is written and the metadata gets its end time.
    if (recording)
        report.recording_closed = recording->stop_within(recording_bound);

    // Other programs see the servers close rather than go silent, and the
    // virtual serial port's link does not outlive the program.
    if (auto service = registry.state<sharing::SharingService>()) {
        if (auto hub = service->with([](sharing::SharingService& s) { return s.hub; }).value_or(nullptr))
            hub->stop();
    }

    report.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started);
    return report;
}

}
