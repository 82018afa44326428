#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ntrip {

// Undoes HTTP's chunked transfer coding as the bytes arrive: each chunk is
// a hexadecimal size line, that many bytes, then CR LF; an empty chunk ends
// the body. NTRIP 2 casters send both their tables and their correction
// streams so; a size line left in a stream of frames would split the frame
// it falls into.
class ChunkedDecoder {
public:
    // Appends the payload found in `bytes` to `out`; false once the coding
    // is broken (the rest is then ignored).
    bool feed(std::string_view bytes, std::string& out);
    // The last, empty chunk has come.
    bool done() const { return m_state == State::Done; }

private:
    enum class State { Size, Extension, SizeLf, Data, DataCr, DataLf, Trailer, Done, Broken };
    State m_state { State::Size };
    std::size_t m_remaining { 0 };
    std::size_t m_size_digits { 0 };
    std::string m_trailer_line;
};

}
