#pragma once

// A caster's table of sources: the mountpoints (STR), the casters it knows
// (CAS) and the networks (NET), read line by line as they arrive.
//
// Kept free of the host's other headers so it builds on its own (the fuzz
// targets compile it with a different compiler).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ntrip {

struct MountpointRecord {
    std::string mountpoint;
    std::string identifier;
    std::string format;
    std::string formatDetails;
    int carrier { 0 };
    std::string navSystems;
    std::string network;
    std::string country;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool nmea { false }; // the caster wants the client's position
    int solution { 0 }; // 0 single base, 1 network
    std::string generator;
    std::string compression;
    std::string authentication; // "N", "B" or "D"
    bool fee { false };
    std::optional<long long> bitrate;
    std::string misc;
};

struct CasterRecord {
    std::string host;
    std::optional<long long> port;
    std::string identifier;
    std::string casterOperator;
    bool nmea { false };
    std::string country;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string fallbackHost;
    std::optional<long long> fallbackPort;
    std::string misc;
};

struct NetworkRecord {
    std::string identifier;
    std::string networkOperator;
    std::string authentication;
    bool fee { false };
    std::string webNetwork;
    std::string webStream;
    std::string webRegistration;
    std::string misc;
};

struct Sourcetable {
    std::vector<MountpointRecord> mountpoints;
    std::vector<CasterRecord> casters;
    std::vector<NetworkRecord> networks;
    // Records that had too few fields or a field that did not parse.
    std::size_t skipped { 0 };
};

// Reads the table as it arrives, in pieces of any size. Lines end with
// LF or CR LF; a line that is neither a record nor the end mark is passed
// over (casters put comments and blank lines in their tables).
class SourcetableReader {
public:
    void feed(std::string_view bytes);
    // The caster closed: a last line without its line end is cut short and
    // counted as skipped when it is a record.
    void finish();

    bool ended() const { return m_ended; }
    Sourcetable const& table() const { return m_table; }
    Sourcetable take() { return std::move(m_table); }

private:
    void take_line(std::string_view line);

    Sourcetable m_table;
    std::string m_partial;
    bool m_ended { false };
};

// The whole table in one piece, as if the caster closed after it.
Sourcetable parse_sourcetable(std::string_view text);

// Splits one record into its fields: ';' separates them, and a field in
// double quotes may hold ';' (a doubled quote inside stands for one).
// Nothing when a quote is left open.
std::optional<std::vector<std::string>> split_record(std::string_view line);

}
