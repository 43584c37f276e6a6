#include "vessels/test_vessel.h"

#include <cstring>

namespace bv {

void place_test_vessel(Vessels& vessels, Clock& clock) {
  vessels.reset_pending_report();
  VesselRecord& report = vessels.PendingReport;
  report.mmsi = kTestVesselMmsi;
  std::memcpy(report.name, "VENK ALGARVE        ", kNameLength + 1);
  std::memcpy(report.call_sign, "NOCALL ", kCallSignLength + 1);
  report.latitude = 3719500;    // 37.195 degrees north
  report.longitude = -860000;   // 8.6 degrees west
  report.last_heard = static_cast<std::int32_t>(clock.now());
  vessels.commit_pending_report();
}

}  // namespace bv
