#include "ais/decoded_message.h"

namespace bv {

const char* station_class_name(StationClass station_class) {
  switch (station_class) {
    case StationClass::class_a:
      return "A";
    case StationClass::class_b:
      return "B";
    case StationClass::base_station:
      return "base_station";
    case StationClass::aid_to_navigation:
      return "aid_to_navigation";
    case StationClass::sar_aircraft:
      return "sar_aircraft";
    case StationClass::none:
      break;
  }
  return nullptr;
}

}  // namespace bv
