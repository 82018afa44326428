// A recording read back from disk: its metadata.json and its index.csv as
// the loader takes them, whatever they hold. Input: a header of 5 bytes
// (the antenna stream's size as a 16-bit number and a shift, the size of
// the pieces the index arrives in, the bound on rows kept), then the
// metadata text, a NUL, and the index bytes. Checks that the metadata is
// an object when taken, that the file names it gives are plain names,
// that the rows stay within their bound, rise in time and offset, lie
// within the stream and cover all of it, and that the rows do not depend
// on how the index was cut into pieces.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "lib/recording_loader.h"

namespace {

using app::TimingRow;
using fuzz::check;

std::vector<TimingRow> rows_of(
    std::string_view index, std::size_t piece, std::uint64_t total, std::size_t max_rows, std::uint64_t baud)
{
    app::TimingIndex reader(total, max_rows);
    while (!index.empty()) {
        std::size_t const n = std::min(piece, index.size());
        reader.feed(index.substr(0, n));
        index.remove_prefix(n);
    }
    return reader.finish(baud);
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 5)
        return 0;
    std::uint64_t const total = (std::uint64_t { data[0] } | std::uint64_t { data[1] } << 8) << (data[2] % 48);
    std::size_t const piece = 1 + data[3] % 64;
    // A small bound, so that thinning happens on short inputs too.
    std::size_t const max_rows = 2 + data[4] % 62;
    std::string_view const rest(reinterpret_cast<char const*>(data) + 5, size - 5);
    std::size_t const split = rest.find('\0');
    std::string_view const metadata_text = rest.substr(0, split);
    std::string_view const index = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    std::uint64_t baud = 115200;
    if (auto metadata = app::parse_recording_metadata(metadata_text)) {
        check(metadata->is_object(), "taken metadata is an object");
        baud = app::recorded_baud(*metadata);
        check(baud > 0, "the recorded speed is positive");
        if (auto names = app::antenna_file_names(*metadata)) {
            check(!names->empty() && names->size() <= app::MAX_STREAM_FILES, "one to the bound of antenna files");
            for (auto const& name : *names)
                check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
                        && name.find('\0') == std::string::npos,
                    "antenna file names are plain names");
        }
    } else {
        check(!metadata.error().empty(), "a refusal says why");
    }

    auto const rows = rows_of(index, piece, total, max_rows, baud);
    check(rows.size() <= max_rows, "rows stay within their bound");
    check(total == 0 || !rows.empty(), "bytes have rows");
    for (std::size_t k = 0; k < rows.size(); ++k) {
        check(rows[k].ms >= 0 && rows[k].end <= total, "rows lie within the stream");
        if (k > 0)
            check(rows[k - 1].ms <= rows[k].ms && rows[k - 1].end < rows[k].end, "rows rise in time and offset");
    }
    check(rows.empty() || rows.back().end == total, "the rows cover every byte");

    auto const whole = rows_of(index, index.size() + 1, total, max_rows, baud);
    check(whole.size() == rows.size(), "the same rows whatever the pieces");
    for (std::size_t k = 0; k < rows.size(); ++k)
        check(whole[k].ms == rows[k].ms && whole[k].end == rows[k].end, "the same rows whatever the pieces");

    check(app::last_index_time(index) >= 0, "a duration is never negative");
    return 0;
}
