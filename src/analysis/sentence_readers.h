#pragma once

// The sentences an epoch is made of: one table of kinds, each with the
// fewest fields its reader needs (the address counts as field 0) and the
// reader. The assembler checks the checksum and the count first, so a
// reader indexes its fields without checks.

#include <cstddef>
#include <string_view>

#include "epoch_assembler.h"

namespace analysis {

using SentenceReader = void (*)(EpochAssembler::Access&);

struct SentenceKind {
    std::string_view kind;
    std::size_t min_fields;
    SentenceReader read;
};

// The row for a sentence kind ("GGA", "PFEC"), none for a kind not read.
SentenceKind const* find_sentence_kind(std::string_view kind);

// A heading held from the antenna's attitude unit stays preferred over a
// corrected compass this long after its last sentence.
inline constexpr std::int64_t ATTITUDE_HEADING_WINDOW_MS = 1500;

}
