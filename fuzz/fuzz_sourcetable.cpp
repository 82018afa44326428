// Feeds arbitrary bytes to the table-of-sources reader, whole and in
// pieces, and through the chunked decoder. Checks what the reader promises:
// pieces of any size give the same table as the whole, every record kept
// has a name and its numbers in range, and the decoder never hands out
// more than it was given.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ntrip/chunked_decoder.h"
#include "ntrip/sourcetable.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool same(ntrip::Sourcetable const& a, ntrip::Sourcetable const& b)
{
    if (a.mountpoints.size() != b.mountpoints.size() || a.casters.size() != b.casters.size()
        || a.networks.size() != b.networks.size() || a.skipped != b.skipped)
        return false;
    for (std::size_t i = 0; i < a.mountpoints.size(); ++i)
        if (a.mountpoints[i].mountpoint != b.mountpoints[i].mountpoint
            || a.mountpoints[i].misc != b.mountpoints[i].misc)
            return false;
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the piece size, the rest is the caster's reply.
    std::size_t const piece = data[0] % 64 + 1;
    std::string_view const text(reinterpret_cast<char const*>(data + 1), size - 1);

    ntrip::Sourcetable const whole = ntrip::parse_sourcetable(text);
    ntrip::SourcetableReader reader;
    for (std::size_t i = 0; i < text.size(); i += piece)
        reader.feed(text.substr(i, piece));
    reader.finish();
    check(same(whole, reader.table()));

    for (auto const& m : whole.mountpoints) {
        check(!m.mountpoint.empty());
        check(m.carrier >= 0 && m.carrier <= 2);
        check(m.solution == 0 || m.solution == 1);
        check(!m.latitude || (*m.latitude >= -90 && *m.latitude <= 90));
        check(!m.longitude || (*m.longitude >= -180 && *m.longitude <= 360));
        check(m.authentication == "N" || m.authentication == "B" || m.authentication == "D");
        check(!m.bitrate || *m.bitrate >= 0);
    }

    ntrip::ChunkedDecoder decoder;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += piece)
        if (!decoder.feed(text.substr(i, piece), out))
            break;
    check(out.size() <= text.size());
    return 0;
}
