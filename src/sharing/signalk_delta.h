#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "nmea_lines.h"

namespace sharing {

// The label every delta's source carries, so that a Signal K server (which
// puts its connection's name in front) and its source priorities see one
// device whatever the sentence.
inline constexpr std::string_view SIGNALK_SOURCE_LABEL = "corvel-stelo";

// Turns one NMEA 0183 sentence of the antenna ("$...*hh", line ending or
// not) into a Signal K delta: one line of JSON ending in CR LF, in Signal K's
// SI units (radians, metres per second, radians per second, metres), about
// the vessel itself ("vessels.self"), timestamped `received`. Nothing comes
// out for a sentence with a bad or missing checksum, of a kind that carries
// none of the paths shared, or whose fields say the data is not valid; an
// empty field leaves its path out rather than sending 0.
//
//   GGA   navigation.position, navigation.gnss.{methodQuality, satellites,
//         horizontalDilution, antennaAltitude, geoidalSeparation,
//         differentialAge, differentialReference}
//   RMC   navigation.{position, speedOverGround, courseOverGroundTrue,
//         magneticVariation, datetime}
//   VTG   navigation.{courseOverGroundTrue, courseOverGroundMagnetic,
//         speedOverGround}
//   GSA   navigation.gnss.positionDilution
//   HDT   navigation.headingTrue
//   HDG   navigation.{headingMagnetic, magneticDeviation, magneticVariation}
//   HDM   navigation.headingMagnetic
//   ROT   navigation.rateOfTurn
//   PFEC,GPatt  navigation.attitude {roll, pitch, yaw}
//   PFEC,GPhve  environment.heave
std::optional<std::string> signalk_delta(std::string_view sentence, std::chrono::system_clock::time_point received);
// The same for a sentence already checked.
std::optional<std::string> signalk_delta(Sentence const& sentence, std::chrono::system_clock::time_point received);

}
