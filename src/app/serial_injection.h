#pragma once

#include <memory>

#include "injection_sink.h"
#include "serial_session.h"

namespace app {

// The correction stream's way to the antenna: the serial session's port,
// written by the serial writer rule.
std::shared_ptr<ntrip::InjectionSink> serial_injection(std::shared_ptr<Locked<SerialSession>> serial);

}
