#pragma once

// JSON from outside the program (the page's messages, files read back from
// disk) is read within bounds: a long document costs memory, and a deeply
// nested one exhausts the stack of whatever walks it afterwards (a copy,
// the writer), although the reader itself would take it.

#include <cstddef>
#include <string_view>

#include "app_handle.h"
#include "result.h"

namespace app {

inline constexpr std::size_t MAX_DOCUMENT_BYTES = std::size_t { 1 } << 20;
inline constexpr std::size_t MAX_DOCUMENT_DEPTH = 64;

// Whether valid JSON in `text` opens more than `limit` arrays and objects
// inside each other. Brackets inside strings do not count; text that is not
// JSON at all is left to the reader to refuse.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// `text` as JSON when it is at most `max_bytes` long, nested at most
// `max_depth` deep and well formed. The failure says which, in the user's
// words.
Result<json> parse_bounded_json(
    std::string_view text, std::size_t max_bytes = MAX_DOCUMENT_BYTES, std::size_t max_depth = MAX_DOCUMENT_DEPTH);

}
