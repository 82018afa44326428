#pragma once

#include <chrono>
#include <cstddef>

#include "ntrip_settings.h"
#include "result.h"
#include "sourcetable.h"

namespace ntrip {

// Bounds on one whole table, headers included, from the request on.
struct SourcetableLimits {
    std::chrono::milliseconds time { 10000 };
    std::size_t bytes { 4 * 1024 * 1024 };
};

constexpr char const* SOURCETABLE_STREAM_REPLY
    = "Le caster a envoyé un flux de corrections au lieu de sa table des sources";
constexpr char const* SOURCETABLE_OTHER_REPLY = "Le caster n'a pas envoyé de table des sources";
constexpr char const* SOURCETABLE_WEB_PAGE_REPLY = "Le caster a envoyé une page web au lieu de sa table des sources";
// "… après 10 s" and "… plus de 4 Mo" with the product's limits.
std::string sourcetable_too_slow(SourcetableLimits const& limits);
std::string sourcetable_too_large(SourcetableLimits const& limits);

// Connects as the stream does (name resolution, connect time limit, TLS
// and its certificate checks, Basic authentication), asks for the table of
// sources and reads it up to its end mark or the caster's close. Any
// mountpoint in `settings` is ignored.
app::Result<Sourcetable> fetchSourcetable(NtripSettings settings, SourcetableLimits limits = {});

// The checks that apply to a table request: only the caster's name is needed.
app::Status validateSourcetableSettings(NtripSettings const& settings);

}
