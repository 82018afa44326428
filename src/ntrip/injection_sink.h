#pragma once

#include <memory>
#include <string>

#include "recording.h"

namespace ntrip {

// Where a correction stream hands its injection lines: the antenna's link,
// reached without the stream knowing how the link is held. The program
// gives one to the correction session at start-up; a stream started with
// none delivers nothing and still reports what it received.
class InjectionSink {
public:
    virtual ~InjectionSink() = default;

    // Writes one injection line to the antenna; false when no antenna took it.
    virtual bool write_line(std::string const& line) = 0;

    // False while the link cannot take corrections (a replayed recording).
    virtual bool takes_corrections() = 0;

    // The tap that records the caster's bytes beside the link's, if any.
    virtual std::shared_ptr<app::RecordingTap> recording() = 0;
};

}
