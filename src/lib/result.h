#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace app {

using json = nlohmann::json;

// Every fallible host operation returns a value or one failure text meant
// for the user; nothing throws across a layer.
using Status = std::expected<void, std::string>;
template<typename T>
using Result = std::expected<T, std::string>;
using CommandResult = std::expected<json, std::string>;

inline std::unexpected<std::string> failure(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// The reply of a command that answers nothing but can fail: null, or the
// failure text.
inline CommandResult null_or_failure(Status const& status)
{
    if (!status)
        return failure(status.error());
    return json(nullptr);
}

// Failure texts that several commands share.
inline constexpr char const* SERIAL_STATE_UNAVAILABLE = "Etat serie indisponible";

}
