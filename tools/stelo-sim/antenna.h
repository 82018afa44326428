#pragma once

// The antenna's command side: what it answers to each line the host sends,
// the configuration and calibration it keeps, and the record of what it
// received (for the tests). No I/O: the caller writes the replies.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "magnetometer.h"
#include "result.h"
#include "rtcm_checker.h"

namespace sim {

struct DeviceConfig {
    int version = 3;
    bool loaded = true;
    bool writes = true;
    std::string attitude_filter = "dynamic";
    std::string heading_source = "eskf";
    int attitude_rate_hz = 10;
    int position_rate_hz = 10;

    // "version=… loaded=… … position_rate_hz=…"
    std::string pairs() const;
    bool operator==(DeviceConfig const&) const = default;
};

// What the rest of the antenna is doing, for the status replies.
struct AntennaSnapshot {
    int fix_quality = 1;
    int satellites_used = 0;
    bool host_connected = false;
};

class Antenna {
public:
    static constexpr std::size_t KEPT_LINES = 1000;

    explicit Antenna(RtkOptions rtk = {});

    // Handles one received line (without its line break) at `now`, seconds
    // since start; returns the reply lines, without line breaks.
    std::vector<std::string> handle_line(std::string_view line, double now, AntennaSnapshot const& snapshot);

    bool mag_raw() const { return m_mag_raw; }
    DeviceConfig const& config() const { return m_config; }
    MagCalibration const& mag_cal() const { return m_mag_cal; }
    MagCalibration const& saved_mag_cal() const { return m_saved_mag_cal; }
    RtcmChecker const& rtcm() const { return m_rtcm; }
    RtcmChecker& rtcm() { return m_rtcm; }

    std::deque<std::string> const& received() const { return m_received; }
    std::map<std::string, std::uint64_t> const& command_counts() const { return m_commands; }
    std::uint64_t lines_received() const { return m_lines_received; }
    // Forgets the received lines and every counter; configuration and
    // calibration stay.
    void clear_record();

    app::json status_json(double now) const;

private:
    std::vector<std::string> config_set(std::string_view arguments);
    std::vector<std::string> mag_cal_set(std::string_view arguments);
    std::vector<std::string> diagnostic(std::string const& word, double now, AntennaSnapshot const& snapshot);

    DeviceConfig m_config;
    MagCalibration m_mag_cal;
    MagCalibration m_saved_mag_cal;
    bool m_mag_raw = false;
    RtcmChecker m_rtcm;
    std::deque<std::string> m_received;
    std::map<std::string, std::uint64_t> m_commands;
    std::uint64_t m_lines_received = 0;
};

app::json mag_cal_json(MagCalibration const& cal);

}
