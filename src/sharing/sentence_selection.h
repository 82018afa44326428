#pragma once

// Which of the antenna's sentences are shared, and in what form: the
// standard types the user chose, checked and ended by CR LF; the
// attitude of the antenna's proprietary sentences as standard XDR; each
// type no more often than its limit; the talker rewritten when asked.
// Everything else (the antenna's status lines, its replies, $PMMCR and any
// other proprietary sentence) never leaves.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "nmea_lines.h"
#include "sharing_protocol.h"

namespace sharing {

using Clock = std::chrono::steady_clock;

// Whether a sentence begins a decision or follows the one before it.
enum class GroupPart { First, Following };

class SentenceSelection {
public:
    explicit SentenceSelection(SharingSettings const& settings);

    // Appends what `sentence`, received at `now`, shares (zero, one or two
    // sentences, each ending CR LF) to `out`; returns how many.
    std::size_t select(Sentence const& sentence, Clock::time_point now, std::string& out);

private:
    bool wanted(std::string_view type) const;
    bool within_rate(std::string const& key, std::string_view type, Clock::time_point now, GroupPart part);
    void emit(std::string_view address, std::string_view rest, std::string& out) const;
    std::size_t attitude_as_xdr(Sentence const& sentence, Clock::time_point now, std::string& out);

    std::vector<std::string> m_types;
    std::map<std::string, std::chrono::milliseconds, std::less<>> m_limits;
    std::chrono::milliseconds m_floor { 0 }; // every type: the 1 Hz choice
    bool m_talker_gp = false;

    std::map<std::string, Clock::time_point, std::less<>> m_last_sent;
    // The key of the sentence seen last and whether it went: the following
    // sentences of a group (GSV, GSA) go or stay with their first.
    std::string m_run_key;
    bool m_run_sent = false;
};

}
