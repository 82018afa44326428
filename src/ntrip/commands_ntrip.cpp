/*
 * Turns the console's JSON commands into calls on the NTRIP client and turns the results back into
 * JSON. Test, table and start share one path for their settings: decode, normalise, validate, with
 * a failure at any step returned before a connection is tried. Test and table work only from their
 * arguments, while start, stop and the GGA command act on the session held in the application's
 * state.
 */
#include "commands_ntrip.h"

#include "caster_stream.h"
#include "correction_stream.h"
#include "ntrip_settings.h"
#include "sourcetable_request.h"

namespace app {

namespace {

// The record is refused like any other undecodable argument; the text names
// the member, never its value (the password must not leak into it).
Result<ntrip::NtripSettings> settings_argument(std::string_view command, json const& args,
    Status (*validate)(ntrip::NtripSettings const&) = ntrip::validateNtripSettings)
{
    auto decoded = ntrip::decode_ntrip_settings(args.at("settings"));
    if (!decoded)
        return failure(std::string(command) + ": invalid argument \"settings\": " + decoded.error());
    // Normalising comes before validating, so the checks judge the same values that the connection
    // will use.
    auto settings = ntrip::normalizeNtripSettings(std::move(*decoded));
    // The validator's text is already written for the user, so it goes out without the command
    // prefix that decoding failures get.
    if (auto valid = validate(settings); !valid)
        return failure(valid.error());
    return settings;
}

template<typename T>
json or_null(std::optional<T> const& value)
{
    // An absent value keeps its key with null, so a missing latitude stays distinct from a real 0.
    return value ? json(*value) : json(nullptr);
}

json mountpoint_json(ntrip::MountpointRecord const& r)
{
    return json { { "mountpoint", r.mountpoint }, { "identifier", r.identifier }, { "format", r.format },
        { "formatDetails", r.formatDetails }, { "carrier", r.carrier }, { "navSystems", r.navSystems },
        { "network", r.network }, { "country", r.country }, { "latitude", or_null(r.latitude) },
        { "longitude", or_null(r.longitude) }, { "nmea", r.nmea }, { "solution", r.solution },
        { "generator", r.generator }, { "compression", r.compression }, { "authentication", r.authentication },
        { "fee", r.fee }, { "bitrate", or_null(r.bitrate) }, { "misc", r.misc } };
}

json caster_json(ntrip::CasterRecord const& r)
{
    // `operator` is a C++ keyword, so the member cannot carry the same name as its JSON key.
    return json { { "host", r.host }, { "port", or_null(r.port) }, { "identifier", r.identifier },
        { "operator", r.casterOperator }, { "nmea", r.nmea }, { "country", r.country },
        { "latitude", or_null(r.latitude) }, { "longitude", or_null(r.longitude) }, { "fallbackHost", r.fallbackHost },
        { "fallbackPort", or_null(r.fallbackPort) }, { "misc", r.misc } };
}

json network_json(ntrip::NetworkRecord const& r)
{
    return json { { "identifier", r.identifier }, { "operator", r.networkOperator },
        { "authentication", r.authentication }, { "fee", r.fee }, { "webNetwork", r.webNetwork },
        { "webStream", r.webStream }, { "webRegistration", r.webRegistration }, { "misc", r.misc } };
}

json sourcetable_json(ntrip::Sourcetable const& table)
{
    json mountpoints = json::array();
    for (auto const& r : table.mountpoints)
        mountpoints.push_back(mountpoint_json(r));
    json casters = json::array();
    for (auto const& r : table.casters)
        casters.push_back(caster_json(r));
    json networks = json::array();
    for (auto const& r : table.networks)
        networks.push_back(network_json(r));
    // `skipped` travels with the lists so that a table short of unreadable records can be told
    // from a complete one.
    return json { { "mountpoints", std::move(mountpoints) }, { "casters", std::move(casters) },
        { "networks", std::move(networks) }, { "skipped", table.skipped } };
}

}

CommandResult cmd_ntrip_test(json const& args, AppHandle const&)
{
    auto settings = settings_argument("ntrip_test", args);
    if (!settings)
        return failure(settings.error());
    // The connection is released once the caster answered, before any
    // header or data is read.
    if (auto tested = ntrip::test_caster(*settings); !tested)
        return failure(tested.error());
    return json(ntrip::CASTER_ACCEPTED);
}

CommandResult cmd_ntrip_sourcetable(json const& args, AppHandle const&)
{
    // This validator needs only the caster's name, so an empty mountpoint passes; decoding still
    // requires every member to be present with its type.
    auto settings = settings_argument("ntrip_sourcetable", args, ntrip::validateSourcetableSettings);
    if (!settings)
        return failure(settings.error());
    auto table = ntrip::fetchSourcetable(*settings);
    if (!table)
        return failure(table.error());
    return sourcetable_json(*table);
}

CommandResult cmd_ntrip_start(json const& args, AppHandle const& app)
{
    auto settings = settings_argument("ntrip_start", args);
    if (!settings)
        return failure(settings.error());
    // A replayed recording has no antenna to take corrections.
    if (auto session = app.state<ntrip::NtripSession>()) {
        // The sink pointer is copied out under the session's lock and questioned after its
        // release. An unusable lock and a missing sink both give null and fall through to the
        // start, which reports the first and accepts the second.
        auto injection = session->with([](ntrip::NtripSession& s) { return s.injection; }).value_or(nullptr);
        if (injection && !injection->takes_corrections())
            return failure("Lecture d'un enregistrement: aucune correction n'est transmise");
    }
    // Success means the worker was launched, not that the caster accepted; a later connection
    // failure arrives as an "error" state event.
    return null_or_failure(ntrip::start_correction_stream(app, *settings));
}

CommandResult cmd_ntrip_stop(json const&, AppHandle const& app)
{
    // Stopping with no stream running also succeeds, and the call does not wait for the worker to
    // end.
    return null_or_failure(ntrip::stop_correction_stream(app));
}

CommandResult cmd_ntrip_set_gga(json const& args, AppHandle const& app)
{
    auto const it = args.find("line");
    std::optional<std::string> line;
    // A missing, null or non-string "line" leaves the optional empty, which clears the shared
    // slot: a running stream then sends no GGA until a new line is set.
    if (it != args.end() && it->is_string())
        line = it->get<std::string>();
    return null_or_failure(ntrip::set_latest_gga(app, std::move(line)));
}

}
