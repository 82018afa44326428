/*
 * Converts sharing settings to JSON and applies partial JSON changes to them. merge_settings works
 * on a copy of the base, passing it through small helpers that each check a member before writing
 * it, and hands the copy back only if no check failed. The helpers leave a member alone when the
 * change lacks it, so absence means "keep". Members without a field of their own travel in
 * `extra`, which to_json puts back beside the known ones.
 */
#include "sharing_protocol.h"

#include <algorithm>

namespace sharing {

namespace {

// The members a change may hold, with the check of each; what this build
// does not know goes to `extra` untouched.
bool is_whole_in(json const& value, std::int64_t low, std::int64_t high)
{
    // An unsigned value too big for int64 turns negative in the conversion, so it still fails here
    // as long as `low` is 0 or more, as both callers pass. A number written 10110.0 is a float to
    // the JSON library and is refused.
    return value.is_number_integer() && value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
}

bool is_port(json const& value) { return is_whole_in(value, 1, 65535); }

bool is_sentence_type(json const& value)
{
    if (!value.is_string())
        return false;
    auto const& text = value.get_ref<std::string const&>();
    return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// An absent key succeeds and leaves `target` as it was; a key present with null is not a boolean
// and fails.
app::Status merge_flag(bool& target, json const& change, char const* key, std::string const& where)
{
    auto it = change.find(key);
    if (it == change.end())
        return {};
    if (!it->is_boolean())
        return app::failure(std::string(INVALID_SETTING) + where + key);
    target = it->get<bool>();
    return {};
}

app::Status merge_port(std::uint16_t& target, json const& change, std::string const& where)
{
    auto it = change.find("port");
    if (it == change.end())
        return {};
    if (!is_port(*it))
        return app::failure(std::string(INVALID_SETTING) + where + "port");
    // is_port has already held the value to 1..65535, so the narrowing loses nothing.
    target = static_cast<std::uint16_t>(it->get<std::int64_t>());
    return {};
}

// A UDP output's members; `where` prefixes the member a failure names.
app::Status merge_udp(UdpSettings& target, json const& change, std::string const& where)
{
    // A failure further down can leave `target` half changed; this is harmless only because the
    // caller merges into a copy it then discards.
    if (auto status = merge_flag(target.enabled, change, "enabled", where); !status)
        return status;
    if (auto status = merge_port(target.port, change, where); !status)
        return status;
    if (auto name = change.find("interface"); name != change.end()) {
        // The limit counts bytes, and an empty name passes, since it selects 255.255.255.255.
        if (!name->is_string() || name->get_ref<std::string const&>().size() > 64)
            return app::failure(std::string(INVALID_SETTING) + where + "interface");
        target.interface_name = name->get<std::string>();
    }
    return {};
}

app::Status merge_sub_object(json const& change, char const* key)
{
    auto it = change.find(key);
    if (it != change.end() && !it->is_object())
        return app::failure(std::string(INVALID_SETTING) + key);
    return {};
}

}

json to_json(SharingSettings const& s)
{
    // Starting from `extra` lets the known members written next win over any of the same name.
    json out = s.extra;
    out["network"] = s.network;
    out["shareReplayed"] = s.share_replayed;
    out["sentences"] = s.sentences;
    out["rateLimitsMs"] = s.rate_limits_ms;
    out["olderInstruments"] = s.older_instruments;
    out["talkerGp"] = s.talker_gp;
    out["tcp"] = { { "enabled", s.tcp.enabled }, { "port", s.tcp.port } };
    out["udp"] = { { "enabled", s.udp.enabled }, { "interface", s.udp.interface_name }, { "port", s.udp.port } };
    out["serial"] = { { "enabled", s.serial.enabled } };
    out["signalk"] = { { "enabled", s.signalk.enabled }, { "port", s.signalk.port },
        { "udp",
            { { "enabled", s.signalk.udp.enabled }, { "interface", s.signalk.udp.interface_name },
                { "port", s.signalk.udp.port } } } };
    return out;
}

app::Result<SharingSettings> merge_settings(SharingSettings const& base, json const& change)
{
    if (!change.is_object())
        return app::failure(std::string(INVALID_SETTING) + "settings");
    SharingSettings s = base;
    app::Status status;
    // Keeps only the first failure while the later steps still run, so the order of the calls
    // below, not the order in the JSON, decides which member is named: if both "network" and "tcp"
    // are wrong, "network" is reported.
    auto check = [&](app::Status const& step) {
        if (status && !step)
            status = step;
    };
    check(merge_flag(s.network, change, "network", ""));
    check(merge_flag(s.share_replayed, change, "shareReplayed", ""));
    check(merge_flag(s.older_instruments, change, "olderInstruments", ""));
    check(merge_flag(s.talker_gp, change, "talkerGp", ""));
    if (auto it = change.find("sentences"); it != change.end()) {
        if (!it->is_array() || !std::all_of(it->begin(), it->end(), is_sentence_type)) {
            check(app::failure(std::string(INVALID_SETTING) + "sentences"));
        } else {
            // The list is replaced, not added to, and repeats are dropped in order of first
            // appearance: ["GGA","RMC","GGA"] gives GGA, RMC. An empty array passes and leaves no
            // types.
            s.sentences.clear();
            for (auto const& type : *it) {
                auto const& text = type.get_ref<std::string const&>();
                if (std::find(s.sentences.begin(), s.sentences.end(), text) == s.sentences.end())
                    s.sentences.push_back(text);
            }
        }
    }
    if (auto it = change.find("rateLimitsMs"); it != change.end()) {
        bool valid = it->is_object();
        if (valid) {
            for (auto const& [type, limit] : it->items())
                valid = valid && is_sentence_type(json(type)) && is_whole_in(limit, 0, 3'600'000);
        }
        if (!valid) {
            check(app::failure(std::string(INVALID_SETTING) + "rateLimitsMs"));
        } else {
            // Replaces the whole map, so a type left out loses its limit. A limit of 0 is valid
            // but not stored: {"GSV":0,"GSA":500} leaves only GSA.
            s.rate_limits_ms.clear();
            for (auto const& [type, limit] : it->items()) {
                if (limit.get<std::int64_t>() > 0)
                    s.rate_limits_ms[type] = limit.get<std::uint32_t>();
            }
        }
    }
    // Looking up a key in a non-object finds nothing, so without this check "tcp": 5 would be
    // accepted and do nothing.
    for (char const* key : { "tcp", "udp", "serial", "signalk" })
        check(merge_sub_object(change, key));
    if (auto it = change.find("signalk"); it != change.end() && it->is_object()) {
        if (auto udp = it->find("udp"); udp != it->end() && !udp->is_object())
            check(app::failure(std::string(INVALID_SETTING) + "signalk.udp"));
    }
    if (!status)
        return app::failure(status.error());

    // Unknown members inside a known sub-object are neither refused nor kept.
    if (auto it = change.find("tcp"); it != change.end()) {
        check(merge_flag(s.tcp.enabled, *it, "enabled", "tcp."));
        check(merge_port(s.tcp.port, *it, "tcp."));
    }
    if (auto it = change.find("udp"); it != change.end()) {
        check(merge_udp(s.udp, *it, "udp."));
        // Tests the merged port, so it also covers one inherited from `base`. Only this output is
        // tied to UDP_PORTS; signalk.udp takes any valid port.
        if (status && s.udp.port != UDP_PORTS[0] && s.udp.port != UDP_PORTS[1])
            check(app::failure(std::string(INVALID_SETTING) + "udp.port"));
    }
    if (auto it = change.find("signalk"); it != change.end()) {
        check(merge_flag(s.signalk.enabled, *it, "enabled", "signalk."));
        check(merge_port(s.signalk.port, *it, "signalk."));
        if (auto udp = it->find("udp"); udp != it->end())
            check(merge_udp(s.signalk.udp, *udp, "signalk.udp."));
    }
    if (auto it = change.find("serial"); it != change.end())
        check(merge_flag(s.serial.enabled, *it, "enabled", "serial."));
    if (!status)
        return app::failure(status.error());

    // Other outputs' sub-objects merge member by member too.
    static constexpr char const* KNOWN[] = { "network", "shareReplayed", "sentences", "rateLimitsMs",
        "olderInstruments", "talkerGp", "tcp", "udp", "serial", "signalk" };
    // A known member missing from KNOWN would also be copied into `extra`.
    for (auto const& [key, value] : change.items()) {
        if (std::find(std::begin(KNOWN), std::end(KNOWN), key) != std::end(KNOWN))
            continue;
        // The merge goes one level deep: {"a":1,"b":2} updated with {"b":3} gives {"a":1,"b":3},
        // but an object nested inside is replaced whole.
        if (value.is_object() && s.extra.contains(key) && s.extra[key].is_object())
            s.extra[key].update(value);
        else
            s.extra[key] = value;
    }
    return s;
}

}
