#include "runtime/station.h"

#include <cstring>

#include "runtime/options.h"

namespace bv {

Station::Station(Clock& clock, std::FILE* out, std::FILE* err)
    : clock_(clock),
      console_{out, err, {}},
      vessels_(clock),
      dispatcher_(bits_, vessels_, clock, console_, &stats_),
      assembler_(bits_, dispatcher_, &stats_),
      uploader_(settings_.upload, vessels_, clock, console_),
      loop_(port_, assembler_, uploader_, vessels_.VesselTable, clock, settings_) {}

bool Station::port_parameters_valid() {
  if (settings_.ComPort == 0 || settings_.BaudRate == 0) {
    std::fprintf(console_.out, "Comms port parameter(s) invalid in the command line.\n");
    return false;
  }
  if (!speed_for_baud(settings_.BaudRate)) {
    std::fprintf(console_.out, "Baud rate invalid in the command line.\n");
    return false;
  }
  return true;
}

std::optional<int> Station::start_up(int argc, char** argv) {
  // Before the options, which cannot change it.
  identity_ = derive_station_identity();
  settings_.upload.StationSerial = identity_.StationSerial;

  OptionContext options{settings_, console_.out, vessels_, clock_};
  if (std::optional<int> status = parse_command_line(argc, argv, options)) return status;
  console_.flags = settings_.flags;

  if (console_.flags.verbose == 1) {
    std::fprintf(console_.out, "Brinevane uploader vsn %s for Linux\n", kVersionText);
  }
  if (!port_parameters_valid()) return kExitBadCommandLine;

  if (settings_.device_override[0] != '\0') {
    std::memcpy(device_path_, settings_.device_override, sizeof device_path_);
  } else {
    format_device_path(settings_.ComPort, device_path_);
  }
  if (console_.flags.verbose == 1) {
    std::fprintf(console_.out,
                 "Completed initialization: %s; com %d; baud %d; serial BU%d;id %c%c.\n",
                 device_path_, settings_.ComPort, settings_.BaudRate, identity_.StationSerial,
                 identity_.StationLetter, settings_.upload.ExtraCode);
  }

  switch (port_.open_serial_port(device_path_, settings_.BaudRate, console_)) {
    case PortStatus::opened: return std::nullopt;
    case PortStatus::in_use: return kExitPortInUse;
    case PortStatus::open_failed: return kExitCannotOpen;
  }
  return kExitCannotOpen;
}

int run_station(int argc, char** argv) {
  SystemClock clock;
  Station station(clock, stdout, stderr);
  if (std::optional<int> status = station.start_up(argc, argv)) return *status;
  station.run_main_loop();
}

}  // namespace bv
