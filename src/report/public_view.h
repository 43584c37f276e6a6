#pragma once
// The station's documents as a page opened to others shows them
// (--web-public): the station's position rounded to a tenth of a degree, and
// nothing that gives it back exactly (each vessel's distance and bearing from
// it) or names the machines the station talks to (the receiver's device or
// feed, the collection server, the forwarding destinations), in the health's
// parts and reasons as elsewhere.
#include <string>

namespace bv {

// Degrees kept of the station's position: 0.1 degree is about 6 nautical
// miles of latitude, enough to tell which coast, not which house.
inline constexpr double kPublicPositionStep = 0.1;

// degrees as a public page shows them: to kPublicPositionStep, printed as
// the documents print it (38.7, not 38.700000000000003).
double public_degrees(double degrees);

// A published status or history document, as a public page serves it; the
// text unchanged when it is not a JSON object. The roster's is written in its
// public form (report/roster_report.h).
std::string public_status_document(const std::string& published);
std::string public_history_document(const std::string& published);

}  // namespace bv
