#pragma once
// Everything the command line can set. Filled once at start-up, read-only afterwards.
#include "common/console.h"
#include "forward/forward_settings.h"
#include "input/input_choice.h"
#include "report/roster.h"
#include "report/station_position.h"
#include "upload/upload_settings.h"
#include "web/web_settings.h"

namespace bv {

struct Settings {
  int ComPort = 1;       // "-c": the device is /dev/ttyS<ComPort - 1>
  int BaudRate = 38400;  // "-b"
  // Which speeds the rate is one of: "-b" the five classic ones, "--baud"
  // (true) the faster ones of USB receivers too. A later "-b" clears it.
  bool wide_baud_rates = false;
  FlowControl flow = FlowControl::rts_cts;  // "--flow"
  int TestMode = 0;      // "-t": a test vessel is placed and kept fresh
  // ServerAddress ("-p"), the server name and port, the time-out, and
  // ExtraCode ("-i"), which the form and the start-up report both read.
  UploadSettings upload{};
  // "--device=PATH": opened instead of /dev/ttyS<n>; empty when not given.
  char device_override[kDevicePathCapacity] = "";
  InputChoice input{};      // "--input"
  int stats_seconds = 0;  // "--stats": seconds between statistics lines; 0 for none
  // "--wait-for-device": a device missing at start-up is waited for.
  bool wait_for_device = false;
  // "--log=...": warnings about a receiver that sends nothing useful.
  bool receiver_warnings = false;
  // "--status-file=PATH": rewritten every 10 s and after every upload; empty for none.
  char status_file[kDevicePathCapacity] = "";
  // "--forward", "--listen", "--forward-tags": nothing forwarded unless given.
  ForwardSettings forward{};
  // "--forward=json+..." and "--listen=json+tcp://...": decoded messages as JSON.
  ForwardSettings json_forward{};
  // "--station-position=LAT,LON": where the station stands; without it the
  // position is learnt from the receiver's own fixes.
  bool station_position_given = false;
  GeoPoint station_position{};
  // "--history-file", "--metrics-file" (once a minute) and "--state-file"
  // (every 10 minutes and when stopped); empty for none.
  char history_file[kDevicePathCapacity] = "";
  char metrics_file[kDevicePathCapacity] = "";
  char state_file[kDevicePathCapacity] = "";

  // The reception history is kept when anything reads it.
  bool keeps_history() const {
    return station_position_given || status_file[0] != '\0' || history_file[0] != '\0' ||
           metrics_file[0] != '\0' || state_file[0] != '\0' || web.enabled;
  }

  // "--alert-command=PATH": run at each change of a part's health; empty for
  // none. "--alert-timeout" (seconds a run may take) and "--alert-interval"
  // (fewest seconds between two runs for one part).
  char alert_command[kDevicePathCapacity] = "";
  int alert_timeout_seconds = 30;
  int alert_interval_seconds = 60;
  // "--alert-url=http://...": the same changes posted as JSON; empty for none.
  char alert_url[256] = "";

  // "--web", "--web-root", "--web-tiles": no page unless asked for.
  WebSettings web{};

  // "--roster-size=N": the stations the roster keeps; "--roster-file=PATH"
  // (once a minute), empty for none.
  int roster_size = kRosterDefaultSize;
  char roster_file[kDevicePathCapacity] = "";
  // "--push=http://...": the roster posted every push_interval_seconds; empty for none.
  char push_url[256] = "";
  int push_interval_seconds = 60;
  // The roster is kept when anything reads it: the page, its file or the push.
  bool keeps_roster() const {
    return web.enabled || roster_file[0] != '\0' || push_url[0] != '\0';
  }

  bool operator==(const Settings&) const = default;
};

}  // namespace bv
