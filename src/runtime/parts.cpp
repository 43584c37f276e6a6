// The station's optional parts, one row each, in the order they start.
#include "runtime/part.h"

namespace bv {

PartRow statistics_part();
PartRow forwarding_part();
PartRow json_output_part();
PartRow page_part();
PartRow alert_command_part();
PartRow alert_url_part();
PartRow roster_push_part();
PartRow history_files_part();
PartRow state_file_part();
PartRow roster_file_part();
PartRow status_file_part();
PartRow service_notices_part();

std::span<const PartRow> station_parts() {
  static const PartRow rows[] = {
      statistics_part(),  forwarding_part(),   json_output_part(), page_part(),
      alert_command_part(), alert_url_part(),  roster_push_part(), history_files_part(),
      state_file_part(),  roster_file_part(),  status_file_part(), service_notices_part(),
  };
  return rows;
}

}  // namespace bv
