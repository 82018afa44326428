#pragma once

namespace ntrip {

// The running correction stream, if any, and the latest GGA line.
struct NtripSession {
};

}
