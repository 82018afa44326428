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

inline std::unexpected<std::string> failure(std::string text)
{
    return std::unexpected<std::string>(std::move(text));
}

}
