#include "ais/message_dispatch.h"

#include <cstdio>
#include <ctime>

#include "ais/aid_to_navigation_report.h"
#include "ais/base_station_report.h"
#include "ais/class_b_position_report.h"
#include "ais/class_b_static_data.h"
#include "ais/long_range_position.h"
#include "ais/position_report.h"
#include "ais/sar_aircraft_report.h"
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

  DecodedMessage& message = message_;
  decode_message(bits_, message);
  ++stats_.messages_by_type[message.type];
  // Types 1 to 5 go to the table as read, short or not.
  if (message.decoded && !message.complete && message.type > 5) ++stats_.dropped_short;

  const DecoderContext context{bits_, vessels_, clock_, console_, ReceiveTime};
  switch (message.type) {
    case 1:
    case 2:
    case 3:
      report_position(message, context);
      break;
    case 4:
      report_base_station(message, context);
      break;
    case 5:
      report_static_voyage_data(message, context);
      break;
    default:
      break;
  }
  if (watcher_ != nullptr) watcher_->after_message(message, now);
}

void decode_message(BitBuffer& bits, DecodedMessage& message) {
  message = DecodedMessage{};
  bits.read_position = 0;
  message.type = bits.read_bits(6);
  message.own_ship = bits.own_ship;
  message.decoded = true;
  switch (message.type) {
    case 1:
    case 2:
    case 3:
      decode_position_report(bits, message);
      break;
    case 4:
      decode_base_station_report(bits, message);
      break;
    case 5:
      decode_static_voyage_data(bits, message);
      break;
    case 9:
      decode_sar_aircraft_report(bits, message);
      break;
    case 18:
      decode_class_b_position_report(bits, message);
      break;
    case 19:
      decode_class_b_extended_report(bits, message);
      break;
    case 21:
      decode_aid_to_navigation_report(bits, message);
      break;
    case 24:
      decode_class_b_static_data(bits, message);
      break;
    case 27:
      decode_long_range_position(bits, message);
      break;
    default:
      message.decoded = false;
      break;
  }
}

}  // namespace bv
