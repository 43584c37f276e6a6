#include "ais/message_dispatch.h"

#include <cstdio>
#include <ctime>

#include "ais/base_station_report.h"
#include "ais/position_report.h"
#include "ais/static_voyage_data.h"

namespace bv {

MessageDispatcher::MessageDispatcher(BitBuffer& bits, Vessels& vessels, Clock& clock,
                                     const Console& console, ReceptionStats& stats)
    : bits_(bits),
      vessels_(vessels),
      clock_(clock),
      console_(console),
      stats_(stats) {}

void MessageDispatcher::dispatch_message() {
  const std::time_t now = clock_.now();
  if (receive_second_ != now) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::snprintf(ReceiveTime, sizeof ReceiveTime, "%04d-%02d-%02d %02d:%02d:%02d",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    receive_second_ = now;
  }

  bits_.read_position = 0;
  const int type = bits_.read_bits(6);
  ++stats_.messages_by_type[type];

  const DecoderContext context{bits_, vessels_, clock_, console_, ReceiveTime};
  switch (type) {
    case 1:
    case 2:
    case 3:
      decode_position_report(context);
      break;
    case 4:
      decode_base_station_report(context);
      break;
    case 5:
      decode_static_voyage_data(context);
      break;
    default:
      break;
  }
  if (watcher_ != nullptr) watcher_->after_message(bits_, type, now);
}

}  // namespace bv
