#include "runtime/station.h"

#include <cstring>

#include "common/version.h"
#include "runtime/options.h"
#include "runtime/process_setup.h"

namespace bv {

Station::Station(Clock& clock, std::FILE* out, std::FILE* err)
    : clock_(clock),
      console_{out, err, {}},
      vessels_(clock),
      dispatcher_(bits_, vessels_, clock, console_, &stats_),
      assembler_(bits_, dispatcher_, &stats_),
      uploader_(settings_.upload, identity_, vessels_, clock, console_),
      line_filter_(assembler_),
      input_(clock, console_),
      statistics_(stats_, vessels_.VesselTable, uploader_.counters, out),
      loop_(uploader_, clock) {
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
    // "-b" knows only the five classic rates; a USB receiver's faster one is
    // a long option's.
    if (wide_speed_for_baud(settings_.BaudRate)) {
      std::fprintf(console_.out, "%d needs --baud=%d.\n", settings_.BaudRate, settings_.BaudRate);
    }
    return false;
  }
  return true;
}

void Station::print_destinations() {
  if (settings_.input.kind == InputKind::serial) {
    std::fprintf(console_.out, "Reads %s at %d baud. ", device_path_, settings_.BaudRate);
  } else {
    std::fprintf(console_.out, "Reads %s. ", settings_.input.text);
  }
  const UploadSettings& upload = settings_.upload;
  if (upload.resolve_host_name) {
    std::fprintf(console_.out, "Uploads to %s:%d every 60 s.\n", upload.ServerHostName,
                 upload.server_port);
  } else {
    std::fprintf(console_.out, "Uploads to %d.%d.%d.%d:%d every 60 s.\n", upload.ServerAddress[0],
                 upload.ServerAddress[1], upload.ServerAddress[2], upload.ServerAddress[3],
                 upload.server_port);
  }
}

std::optional<int> Station::start_up(int argc, char** argv) {
  // Before the options, which cannot change it.
  identity_ = derive_station_identity();

  // Under systemd the journal reads priorities from a "<N>" at the start of
  // each line: errors and warnings then stand out from progress.
  if (error_stream_is_journal(fileno(console_.err))) {
    console_.error_prefix = "<3>";
    console_.warning_prefix = "<4>";
  }
  OptionContext options{settings_, console_.flags, identity_, console_.out, vessels_, clock_};
  if (std::optional<int> status = parse_command_line(argc, argv, options)) return status;
  // Start-up put the test vessel in row 0.
  if (settings_.TestMode == 1) loop_.keep_fresh_before_each_upload(&vessels_.VesselTable[0]);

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
    // A long option chose the input or the server: say plainly what that
    // means, so a mistake shows now rather than at the first upload.
    if (settings_.device_override[0] != '\0' || settings_.input.kind != InputKind::serial ||
        settings_.upload.resolve_host_name) {
      print_destinations();
    }
  }
  if (settings_.receiver_warnings) {
    watch_.emplace(stats_, console_, device_path_, clock_.monotonic_ms());
    loop_.watch_receiver(*watch_);
  }
  if (settings_.stats_seconds > 0) {
    loop_.add_periodic_report(statistics_, settings_.stats_seconds * 1000LL);
  }
  const SerialLine line{device_path_, settings_.BaudRate, settings_.flow,
                        settings_.wait_for_device};
  if (std::optional<int> status = input_.open_input(settings_.input, line)) return status;
  loop_.use_input(input_.source(), input_.carries_feed_lines() ? static_cast<ByteSink&>(line_filter_)
                                                                : assembler_);
  return std::nullopt;
}

int Station::run_main_loop() {
  std::fflush(console_.out);  // the start-up lines, before the first read waits
  loop_.run_main_loop();
  // The end of a file or of standard input: finish a last line that has no
  // line feed, then stop without a further upload.
  line_filter_.end_of_input();
  std::fflush(console_.out);
  if (const int error = input_.end_error_number(); error != 0) {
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
