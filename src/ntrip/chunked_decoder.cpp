/*
 * Extracts the payload from a chunked body that arrives in arbitrary pieces. The state and
 * counters live in members, so a size line, a chunk or a CR LF pair may be split between two calls
 * of feed. A chunk usually passes through Size, SizeLf, Data, DataCr and DataLf back to Size,
 * while size zero leads to Trailer and Done. Done and Broken are final, so a decoder serves one
 * body.
 */
#include "chunked_decoder.h"

#include <algorithm>

namespace ntrip {

// Payload that precedes a break has already been appended to `out` when this returns false.
bool ChunkedDecoder::feed(std::string_view bytes, std::string& out)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char const c = bytes[i];
        switch (m_state) {
        case State::Size: {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            if (digit >= 0) {
                // Sixteen hex digits would overflow; no table is that long.
                if (++m_size_digits > 15) {
                    m_state = State::Broken;
                    return false;
                }
                // For "1A" the count goes from 0 to 1, then to 1 * 16 + 10 = 26.
                m_remaining = m_remaining * 16 + static_cast<std::size_t>(digit);
            } else if (m_size_digits > 0 && (c == ';' || c == ' ' || c == '\t')) {
                m_state = State::Extension;
            } else if (m_size_digits > 0 && c == '\r') {
                m_state = State::SizeLf;
            } else if (m_size_digits > 0 && c == '\n') {
                // A bare line feed ends the size line too; zero announces the trailer instead of
                // data.
                m_state = m_remaining == 0 ? State::Trailer : State::Data;
            } else {
                m_state = State::Broken;
                return false;
            }
            break;
        }
        case State::Extension:
            if (c == '\n')
                m_state = m_remaining == 0 ? State::Trailer : State::Data;
            break;
        case State::SizeLf:
            if (c != '\n') {
                m_state = State::Broken;
                return false;
            }
            m_state = m_remaining == 0 ? State::Trailer : State::Data;
            break;
        case State::Data: {
            std::size_t const n = std::min(m_remaining, bytes.size() - i);
            out.append(bytes.substr(i, n));
            m_remaining -= n;
            // The loop adds the last step itself. n is at least 1, since Data is entered only with
            // bytes remaining. With 5 remaining and 3 available, 3 are copied and the state stays
            // Data with 2 to come.
            i += n - 1;
            if (m_remaining == 0)
                m_state = State::DataCr;
            break;
        }
        case State::DataCr:
            if (c == '\r') {
                m_state = State::DataLf;
            } else if (c == '\n') {
                // Only the digit count needs a reset, as m_remaining has already counted down to
                // zero.
                m_size_digits = 0;
                m_state = State::Size;
            } else {
                m_state = State::Broken;
                return false;
            }
            break;
        case State::DataLf:
            if (c != '\n') {
                m_state = State::Broken;
                return false;
            }
            m_size_digits = 0;
            m_state = State::Size;
            break;
        case State::Trailer:
            // Trailer lines until an empty one.
            if (c == '\n') {
                if (m_trailer_line.empty())
                    m_state = State::Done;
                m_trailer_line.clear();
            } else if (c != '\r') {
                // Only whether the line is empty matters, so the cap bounds memory without
                // changing the result.
                if (m_trailer_line.size() < 1024)
                    m_trailer_line += c;
            }
            break;
        case State::Done: return true;
        case State::Broken: return false;
        }
    }
    return m_state != State::Broken;
}

}
