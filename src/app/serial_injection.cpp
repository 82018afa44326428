/*
 * Gives the correction stream a sink on the shared serial session instead of on one port, so a
 * port may be opened or closed between two calls. Without a session, writes fail and no recording
 * is offered.
 */
#include "serial_injection.h"

namespace app {

namespace {

class SerialInjection final : public ntrip::InjectionSink {
public:
    explicit SerialInjection(std::shared_ptr<Locked<SerialSession>> serial)
        : m_serial(std::move(serial))
    {
    }

    bool write_line(std::string const& line) override
    {
        return m_serial && write_line_to_port(*m_serial, line).has_value();
    }

    bool takes_corrections() override
    {
        if (!m_serial)
            return true;
        // Two optionals nest here: the outer comes from with(), the inner is empty unless a port
        // is open. Only an open replay port refuses corrections.
        auto name = m_serial->with([](SerialSession& s) { return s.port ? s.port_name : std::nullopt; });
        return !(name && *name && is_replay_port(**name));
    }

    std::shared_ptr<RecordingTap> recording() override
    {
        if (!m_serial)
            return nullptr;
        return m_serial->with([](SerialSession& s) { return s.recording; }).value_or(nullptr);
    }

private:
    std::shared_ptr<Locked<SerialSession>> m_serial;
};

}

std::shared_ptr<ntrip::InjectionSink> serial_injection(std::shared_ptr<Locked<SerialSession>> serial)
{
    return std::make_shared<SerialInjection>(std::move(serial));
}

}
