#include "runtime/station.h"

#include <cstring>

#include "runtime/options.h"

namespace bv {

Station::Station(Clock& clock, std::FILE* out, std::FILE* err)
    : clock_(clock),
      console_{out, err, {}},
      vessels_(clock),
      dispatcher_(bits_, vessels_, clock, console_, stats_),
      assembler_(bits_, dispatcher_, stats_),
      uploader_(settings_.upload, vessels_, clock, console_),
      recovering_port_(port_, clock, console_),
      line_filter_(assembler_),
      tcp_input_(clock),
      recovering_tcp_(tcp_input_, clock, console_),
      statistics_(stats_, vessels_.VesselTable, uploader_.counters, out),
      loop_(port_, assembler_, uploader_, vessels_.VesselTable, clock, settings_) {
  loop_.flush_after_each_step(out);
}

bool Station::port_parameters_valid() {
  if (settings_.ComPort == 0 || settings_.BaudRate == 0) {
    std::fprintf(console_.out, "Comms port parameter(s) invalid in the command line.\n");
    return false;
  }
  // "--baud" has checked its rate against the wider list already.
  if (!settings_.baud_checked && !speed_for_baud(settings_.BaudRate)) {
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

  const bool serial = settings_.input.kind == InputKind::serial;
  if (!serial) {
    std::snprintf(device_path_, sizeof device_path_, "%s", settings_.input.text);
  } else if (settings_.device_override[0] != '\0') {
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
  if (settings_.stats_seconds > 0) {
    loop_.add_periodic_report(statistics_, settings_.stats_seconds * 1000LL);
  }
  return open_input();
}

std::optional<int> Station::open_input() {
  const InputChoice& input = settings_.input;
  const char* why = nullptr;
  switch (input.kind) {
    case InputKind::serial:
      switch (port_.open_serial_port(device_path_, settings_.BaudRate, settings_.flow, console_)) {
        case PortStatus::opened: break;
        case PortStatus::in_use: return kExitPortInUse;
        case PortStatus::open_failed: return kExitCannotOpen;
      }
      recovering_port_.adopt_open_input();
      loop_.use_input(recovering_port_, assembler_);
      return std::nullopt;
    case InputKind::file:
    case InputKind::standard_input:
      why = file_input_.open(input.kind == InputKind::file ? input.path : "-");
      loop_.use_input(file_input_, line_filter_);
      break;
    case InputKind::udp:
      why = udp_input_.open(input.host, input.port);
      loop_.use_input(udp_input_, line_filter_);
      break;
    case InputKind::tcp:
      // A feed server that is not up yet is reported once and tried again
      // with back-off, as after a lost connection.
      tcp_input_.configure(input.host, input.port, input.text);
      if (recovering_tcp_.open_or_retry() && console_.flags.verbose == 1) {
        std::fprintf(console_.out, "Input opened OK.\n----\n");
      }
      loop_.use_input(recovering_tcp_, line_filter_);
      return std::nullopt;
  }
  if (why != nullptr) {
    std::fflush(console_.out);  // the start-up lines before the reason
    std::fprintf(console_.err, "%s: %s\n", input.text, why);
    std::fflush(console_.err);
    return kExitCannotOpen;
  }
  if (console_.flags.verbose == 1) std::fprintf(console_.out, "Input opened OK.\n----\n");
  return std::nullopt;
}

int Station::run_main_loop() {
  std::fflush(console_.out);  // the start-up lines, before the first read waits
  loop_.run_main_loop();
  // The end of a file or of standard input: finish a last line that has no
  // line feed, then stop without a further upload.
  line_filter_.end_of_input();
  std::fflush(console_.out);
  if (const int error = file_input_.error_number(); error != 0) {
    console_.report_errno(settings_.input.text, error);
    return 1;
  }
  return 0;
}

int run_station(int argc, char** argv) {
  SystemClock clock;
  Station station(clock, stdout, stderr);
  if (std::optional<int> status = station.start_up(argc, argv)) return *status;
  return station.run_main_loop();
}

}  // namespace bv
