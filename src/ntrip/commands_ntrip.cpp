#include "../lib/commands.h"
#include "../lib/serial_session.h"
#include "caster_stream.h"
#include "correction_stream.h"
#include "ntrip_settings.h"

namespace app {

namespace {

// The record is refused like any other undecodable argument; the text names
// the member, never its value (the password must not leak into it).
Result<ntrip::NtripSettings> settings_argument(std::string_view command, json const& args)
{
    auto decoded = ntrip::decode_ntrip_settings(args.at("settings"));
    if (!decoded)
        return failure(std::string(command) + ": invalid argument \"settings\": " + decoded.error());
    auto settings = ntrip::normalizeNtripSettings(std::move(*decoded));
    if (auto valid = ntrip::validateNtripSettings(settings); !valid)
        return failure(valid.error());
    return settings;
}

CommandResult null_or_failure(Status const& status)
{
    if (!status)
        return failure(status.error());
    return json(nullptr);
}

}

CommandResult cmd_ntrip_test(json const& args, AppHandle const&)
{
    auto settings = settings_argument("ntrip_test", args);
    if (!settings)
        return failure(settings.error());
    auto opened = ntrip::openCaster(*settings);
    if (!opened)
        return failure(opened.error());
    // The connection is released here, before any header or data is read.
    return json(ntrip::CASTER_ACCEPTED);
}

CommandResult cmd_ntrip_start(json const& args, AppHandle const& app)
{
    auto settings = settings_argument("ntrip_start", args);
    if (!settings)
        return failure(settings.error());
    // A replayed recording has no antenna to take corrections.
    if (auto serial = app.state<SerialSession>()) {
        auto name = serial->with([](SerialSession& s) { return s.port ? s.port_name : std::nullopt; });
        if (name && *name && is_replay_port(**name))
            return failure("Lecture d'un enregistrement: aucune correction n'est transmise");
    }
    return null_or_failure(ntrip::start_correction_stream(app, *settings));
}

CommandResult cmd_ntrip_stop(json const&, AppHandle const& app)
{
    return null_or_failure(ntrip::stop_correction_stream(app));
}

CommandResult cmd_ntrip_set_gga(json const& args, AppHandle const& app)
{
    auto const it = args.find("line");
    std::optional<std::string> line;
    if (it != args.end() && it->is_string())
        line = it->get<std::string>();
    return null_or_failure(ntrip::set_latest_gga(app, std::move(line)));
}

}
