#include "runtime/station.h"

#include <cstring>

#include "ais/position.h"
#include "common/version.h"
#include "report/history_report.h"
#include "report/public_view.h"
#include "report/roster_report.h"
#include "runtime/options.h"
#include "runtime/process_setup.h"

namespace bv {

Station::Station(Clock& clock, std::FILE* out, std::FILE* err)
    : clock_(clock),
      console_{out, err, {}},
      vessels_(clock),
      reception_(vessels_, clock, console_),
      activity_(reception_.stats, clock, clock.monotonic_ms()),
      uploader_(settings_.upload, identity_, vessels_, clock, console_, lookup_),
      forwarder_(clock, console_, lookup_),
      json_forwarder_(clock, console_, lookup_),
      input_(clock, console_, lookup_),
      statistics_(reception_.stats, vessels_.VesselTable, uploader_.counters, out),
      health_(clock.monotonic_ms(), clock.now()),
      upload_schedule_(uploader_, clock, clock.monotonic_ms()),
      loop_(clock),
      part_context_{.console = console_,
                    .clock = clock,
                    .lookup = lookup_,
                    .identity = identity_,
                    .reception = reception_,
                    .vessels = vessels_,
                    .uploads = uploader_.counters,
                    .upload_schedule = upload_schedule_,
                    .statistics = statistics_,
                    .forwarder = forwarder_,
                    .json_forwarder = json_forwarder_,
                    .messages = messages_,
                    .content = *this,
                    .history = history_,
                    .position = position_,
                    .history_builder = history_builder_,
                    .history_keeping = history_task_,
                    .metrics_document =
                        [this](std::int64_t now_ms) {
                          judge_health(now_ms);
                          return metrics_document();
                        },
                    .history_written = [this](const std::string& document, std::time_t now,
                                              std::int64_t now_ms) {
                      if (!settings_.web.enabled) return;
                      take_history_copy(document, now);
                      history_built_ms_ = now_ms;
                    },
                    .status_build = status_task_,
                    .roster_document = [this] { return roster_document(false); }} {
  loop_.add_timer(upload_schedule_, upload_schedule_.next_due_ms());
  upload_schedule_.flush_before_each_cycle(out);
  loop_.flush_after_each_step(out);
  loop_.tell_reads_to(activity_);
  loop_.tell_clock_steps_to(*this);
}

bool Station::port_parameters_valid() {
  if (settings_.ComPort == 0 || settings_.BaudRate == 0) {
    std::fprintf(console_.out, "%sComms port parameter(s) invalid in the command line.\n",
                 console_.out_error_prefix);
    return false;
  }
  const int rate = settings_.BaudRate;
  if (!(settings_.wide_baud_rates ? wide_speed_for_baud(rate) : speed_for_baud(rate))) {
    std::fprintf(console_.out, "%sBaud rate invalid in the command line.\n",
                 console_.out_error_prefix);
    // "-b" knows only the five classic rates; a USB receiver's faster one is
    // a long option's.
    if (wide_speed_for_baud(settings_.BaudRate)) {
      std::fprintf(console_.out, "%s%d needs --baud=%d.\n", console_.out_error_prefix,
                   settings_.BaudRate, settings_.BaudRate);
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
  std::fprintf(console_.out, "Uploads to %s every 60 s.\n", destination_);
}

void Station::add_timers() {
  if (watch_) loop_.every(0, *watch_);
  loop_.every(0, stop_task_);
  if (history_) {
    // Counted once a second, and before each file is written, so that what
    // each wake-up touches stays small.
    loop_.every(kHistoryAccountIntervalMs, history_task_);
  }
  // Only where someone reads the health: the page or a part.
  bool health_read = settings_.web.enabled;
  for (const std::unique_ptr<Part>& part : parts_) health_read = health_read || part->reads_health();
  if (health_read) loop_.every(kHealthJudgeIntervalMs, health_task_);
  for (const std::unique_ptr<Part>& part : parts_) part->begin(loop_);
}

void Station::obey_stop_signal(std::int64_t now_ms) {
  const int signal = stop_signal_caught();
  if (signal == 0) return;
  // SIGTERM or SIGINT: the service manager hears that the stop has begun
  // (saving the history may take a moment), the history is saved, then the
  // program ends as the signal would have ended it.
  for (auto part = parts_.rbegin(); part != parts_.rend(); ++part) (*part)->before_stop(now_ms);
  if (history_) keep_history(now_ms);
  std::fflush(console_.out);
  end_by_signal(signal);
}

void Station::after_clock_step(std::int64_t seconds, std::time_t /*now*/) {
  vessels_.shift_heard_times(seconds);
  if (roster_) roster_->shift_times(seconds);
  activity_.shift_wall_times(seconds);
  const auto shift = [seconds](std::time_t& when) {
    if (when != 0) when += static_cast<std::time_t>(seconds);
  };
  shift(started_);
  shift(uploader_.counters.last_success);
  shift(uploader_.counters.last_cycle);
  if (settings_.receiver_warnings) {
    char reason[96];
    const long long size = seconds < 0 ? -seconds : seconds;
    std::snprintf(reason, sizeof reason, "stepped %s by %lld s; the station's times moved with it",
                  seconds < 0 ? "back" : "forward", size);
    console_.warn("wall clock", reason);
  }
  // A reader of the status file, or of the page, sees the moved times at once.
  if (status_built_by_part_ || settings_.web.enabled) build_status(clock_.monotonic_ms(), settings_.web.enabled);
}

const char* Station::input_health(std::int64_t now_ms) {
  switch (activity_.quiet(now_ms)) {
    case InputQuiet::no_data:
      return "no data for 10 minutes";
    case InputQuiet::no_sentence:
      return "no valid sentence for 2 minutes";
    case InputQuiet::none:
      break;
  }
  if (history_ && history_->fading().warned) {
    std::snprintf(health_text_, sizeof health_text_, "fading: %d%% of the usual for this hour",
                  history_->fading().percent);
    return health_text_;
  }
  return "ok";
}

void Station::keep_history(std::int64_t /*now_ms*/) {
  const UploadCounters& uploads = uploader_.counters;
  history_->account(running_totals({reception_.stats, uploads}, activity_.bytes_read()),
                    clock_.now());
  switch (history_->take_fading_change()) {
    case ReceptionHistory::FadingChange::warned:
      if (settings_.receiver_warnings) {
        char reason[96];
        std::snprintf(reason, sizeof reason,
                      "reception fading: %d%% of the usual for this hour, %d hours in a row",
                      history_->fading().percent, history_->fading().low_hours);
        console_.warn(device_path_, reason);
      }
      break;
    case ReceptionHistory::FadingChange::cleared:
      if (settings_.receiver_warnings) console_.notice(device_path_, "reception back to the usual");
      break;
    case ReceptionHistory::FadingChange::none:
      break;
  }
}

void Station::take_history_copy(const std::string& document, std::time_t now) {
  if (settings_.web.public_view) {
    history_copy_.replace(public_history_builder_.build(*history_, position_, kVersionText, now, true),
                          now);
  } else if (!document.empty()) {
    history_copy_.replace(document, now);
  } else {
    history_copy_.replace(history_builder_.build(*history_, position_, kVersionText, now), now);
  }
}

void Station::write_status_file(std::int64_t now_ms) { build_status(now_ms, settings_.web.enabled); }

void Station::build_status(std::int64_t now_ms, bool for_page) {
  if (history_) keep_history(now_ms);
  judge_health(now_ms);
  const std::time_t now = clock_.now();
  std::string document = status_document_text(now_ms, now);
  for (const std::unique_ptr<Part>& part : parts_) part->after_status_built(document);
  if (for_page) {
    status_copy_.replace(
        settings_.web.public_view ? public_status_document(document) : std::move(document), now);
    status_built_ms_ = now_ms;
    status_built_after_upload_ = uploader_.counters.last_cycle;
  }
}

std::string Station::status_document_text(std::int64_t now_ms, std::time_t now) {
  StatusDocument document(kVersionText, started_, now);
  document.put_health(health_);
  const std::int64_t lost_ms = input_.lost_at_ms();
  document.put_input({.source = device_path_,
                      .state = input_.state_name(),
                      .lost_since = lost_ms == 0 ? 0 : now - (now_ms - lost_ms) / 1000,
                      .last_valid_sentence = activity_.last_valid_sentence(),
                      .bytes = activity_.bytes_read(),
                      .health = input_health(now_ms)});
  document.put_reception(reception_.stats);
  document.put_upload(uploader_.counters, destination_);
  for (const Forwarder* forwarder : {&forwarder_, &json_forwarder_}) {
    for (int i = 0; i < forwarder->view_count(); ++i) document.put_forward(forwarder->view(i));
  }
  for (const std::unique_ptr<Part>& part : parts_) part->describe(document);
  document.put_stations(vessels_.VesselTable, &vessels_.fields_reported(),
                        history_ ? history_->vessels_today() : -1, position_);
  return document.publish();
}

std::string Station::metrics_document() {
  return format_metrics({.reception = reception_.stats,
                         .uploads = uploader_.counters,
                         .input_bytes = activity_.bytes_read(),
                         .input_open = input_.is_open(),
                         .table = vessels_.VesselTable,
                         .position = position_,
                         .forwarder = &forwarder_,
                         .json_forwarder = &json_forwarder_,
                         .history = history_.get()});
}

void Station::judge_health(std::int64_t now_ms) {
  const UploadCounters& uploads = uploader_.counters;
  HealthFacts facts;
  facts.input = device_path_;
  facts.input_state = input_.state_name();
  facts.input_quiet = activity_.quiet(now_ms);
  facts.any_valid_sentence = activity_.last_valid_sentence() != 0;
  facts.any_bytes = activity_.bytes_read() > 0;
  facts.upload_result = uploads.last_result;
  facts.upload_words = uploads.last_result != nullptr ? uploads.last_words : nullptr;
  facts.upload_destination = destination_;
  facts.upload_stations = uploads.last_cycle_stations;
  facts.forward_count = 0;
  for (const Forwarder* forwarder : {&forwarder_, &json_forwarder_}) {
    for (int i = 0; i < forwarder->view_count(); ++i) {
      facts.forward[facts.forward_count++] = forwarder->view(i);
    }
  }
  facts.history_kept = history_ != nullptr;
  facts.position_known = position_.known();
  facts.position_source = position_source_name(position_.source());
  if (history_) {
    facts.fading = history_->fading().warned;
    facts.fading_percent = history_->fading().percent;
    facts.fading_hours = history_->fading().low_hours;
  }
  const std::time_t now = clock_.now();
  health_.judge(facts, now_ms, now);
  for (const std::unique_ptr<Part>& part : parts_) part->observe(health_);
  announce_position_move(now);
}

void Station::announce_position_move(std::time_t now) {
  if (position_.moves() == position_moves_told_) return;
  position_moves_told_ = position_.moves();
  const GeoPoint from = position_.before_last_move();
  const GeoPoint to = position_.point();
  const CoordinateText lat = latitude_text(to.latitude);
  const CoordinateText lon = longitude_text(to.longitude);
  const CoordinateText from_lat = latitude_text(from.latitude);
  const CoordinateText from_lon = longitude_text(from.longitude);
  HealthPart moved;
  moved.part = "position";
  moved.level = HealthLevel::ok;
  moved.since = now;
  std::snprintf(moved.reason, sizeof moved.reason,
                "moved to %d.%05d%c %d.%05d%c from %d.%05d%c %d.%05d%c (%.1f nm), from %s",
                lat.degrees, lat.fraction, lat.letter, lon.degrees, lon.fraction, lon.letter,
                from_lat.degrees, from_lat.fraction, from_lat.letter, from_lon.degrees,
                from_lon.fraction, from_lon.letter, distance_and_bearing(from, to).nautical_miles,
                position_source_name(position_.source()));
  for (const std::unique_ptr<Part>& part : parts_) part->announce(moved);
}

std::optional<int> Station::start_up(int argc, char** argv) {
  // Before the options, which cannot change it.
  identity_ = derive_station_identity();
  started_ = clock_.now();
  mark_lines_for_the_journal();
  OptionContext options{settings_, console_.flags, identity_, console_.out, clock_,
                        console_.out_error_prefix};
  if (std::optional<int> status = parse_command_line(argc, argv, options)) return status;
  if (settings_.TestMode == 1) {
    // In row 0 of the empty table.
    place_test_vessel(vessels_, clock_);
    test_vessel_.emplace(vessels_, 0, clock_);
    upload_schedule_.before_each_cycle(*test_vessel_);
  }

  if (console_.flags.verbose == 1) {
    std::fprintf(console_.out, "Brinevane uploader vsn %s for Linux\n", kVersionText);
  }
  if (!port_parameters_valid()) return kExitBadCommandLine;
  name_input_and_destination();
  if (console_.flags.verbose == 1) print_start_up_report();
  set_up_history();
  build_parts();
  set_up_roster();
  if (settings_.receiver_warnings) watch_.emplace(activity_, console_, device_path_);
  // Host names are looked up beside reading, for the feed server, the upload
  // and forwarding; the resolver is made only at the first name.
  if (const int error = lookup_.open(); error != 0) console_.report_errno("name lookup ", error);
  loop_.watch_sockets(lookup_);
  const SerialLine line{device_path_, settings_.BaudRate, settings_.flow,
                        settings_.wait_for_device};
  if (std::optional<int> status = input_.open_input(settings_.input, line)) return status;
  // A feed server's connection is made beside reading, after the resolver
  // has taken in its answers.
  if (SocketWatch* connection = input_.connection_watch()) loop_.watch_sockets(*connection);
  if (std::optional<int> status = start_parts()) return status;
  // The upload's socket is served after the name look-up's, whose answers it takes.
  loop_.watch_sockets(uploader_);
  write_first_files();
  // The input is open, or being waited for: the service is up (the service
  // notices' part says so as its timers begin).
  add_timers();
  loop_.use_input(input_.source(), reception_.input(input_.carries_feed_lines()));
  return std::nullopt;
}

void Station::mark_lines_for_the_journal() {
  // Under systemd the journal reads priorities from a "<N>" at the start of
  // each line: errors and warnings then stand out from progress.
  if (error_stream_is_journal(fileno(console_.err))) {
    console_.error_prefix = "<3>";
    console_.warning_prefix = "<4>";
  }
  if (error_stream_is_journal(fileno(console_.out))) console_.out_error_prefix = "<3>";
}

void Station::name_input_and_destination() {
  if (settings_.input.kind != InputKind::serial) {
    std::snprintf(device_path_, sizeof device_path_, "%s", settings_.input.text);
  } else if (settings_.device_override[0] != '\0') {
    std::memcpy(device_path_, settings_.device_override, sizeof device_path_);
  } else {
    format_device_path(settings_.ComPort, device_path_);
  }
  const UploadSettings& upload = settings_.upload;
  if (upload.resolve_host_name) {
    std::snprintf(destination_, sizeof destination_, "%s:%d", upload.ServerHostName,
                  upload.server_port);
  } else {
    std::snprintf(destination_, sizeof destination_, "%d.%d.%d.%d:%d", upload.ServerAddress[0],
                  upload.ServerAddress[1], upload.ServerAddress[2], upload.ServerAddress[3],
                  upload.server_port);
  }
}

void Station::print_start_up_report() {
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

void Station::set_up_history() {
  if (settings_.station_position_given) position_.set_from_option(settings_.station_position);
  if (!settings_.keeps_history()) return;
  history_ = std::make_unique<ReceptionHistory>(position_, clock_.now());
  if (!settings_.station_position_given) reception_.assembler.tell_dollar_lines_to(&position_);
}

void Station::set_up_roster() {
  if (history_) messages_.add(*history_);
  if (settings_.keeps_roster()) {
    roster_ = std::make_unique<Roster>(settings_.roster_size);
    messages_.add(*roster_);
  }
}

std::string Station::roster_document(bool public_view) {
  const std::time_t now = clock_.now();
  RosterContext context;
  context.position = &position_;
  context.uploaded = uploader_.last_form_mmsis();
  context.version = kVersionText;
  context.now = now;
  // The history's day, so the count agrees with its "vessels_today".
  context.day_start = history_ ? static_cast<std::time_t>(history_->current_day()) : now - now % 86400;
  context.public_view = public_view;
  return format_roster_document(*roster_, context);
}

std::string Station::roster_json() {
  if (!roster_) return {};
  return roster_document(settings_.web.public_view);
}

void Station::build_parts() {
  for (const PartRow& row : station_parts()) {
    if (row.wanted(settings_)) parts_.emplace_back(row.make(part_context_));
  }
  for (const std::unique_ptr<Part>& part : parts_) part->take_up(settings_);
}

std::optional<int> Station::start_parts() {
  for (const std::unique_ptr<Part>& part : parts_) {
    if (const int error = part->start(settings_, loop_); error != 0) return part->exit_status(error);
    status_built_by_part_ = status_built_by_part_ || part->builds_status();
    history_built_by_part_ = history_built_by_part_ || part->builds_history();
  }
  // Each message, to the history, the roster and the JSON destinations: the
  // only one kept directly.
  reception_.dispatcher.tell_messages_to(messages_.dispatch_target());
  return std::nullopt;
}

void Station::write_first_files() {
  for (const std::unique_ptr<Part>& part : parts_) part->write_first(clock_.monotonic_ms());
}

const ServedDocument& Station::status_document() {
  const std::int64_t now_ms = clock_.monotonic_ms();
  // With the file kept its timer builds the copy; otherwise a request does,
  // once the copy's period is over or an upload has ended since.
  const bool stale = status_built_ms_ < 0 ||
                     (!status_built_by_part_ && (now_ms - status_built_ms_ >= kStatusFileIntervalMs ||
                                        uploader_.counters.last_cycle != status_built_after_upload_));
  if (stale) build_status(now_ms, true);
  return status_copy_;
}

const ServedDocument& Station::history_document() {
  if (!history_) return history_copy_;
  const std::int64_t now_ms = clock_.monotonic_ms();
  if (history_built_ms_ < 0 ||
      (!history_built_by_part_ && now_ms - history_built_ms_ >= kHistoryFileIntervalMs)) {
    keep_history(now_ms);
    take_history_copy("", clock_.now());
    history_built_ms_ = now_ms;
  }
  return history_copy_;
}

std::string Station::metrics_text() {
  // The metrics name the forwarding destinations: not for a public page.
  if (settings_.web.public_view) return {};
  judge_health(clock_.monotonic_ms());
  return metrics_document();
}

int Station::run_main_loop() {
  std::fflush(console_.out);  // the start-up lines, before the first read waits
  loop_.run_main_loop();
  // The end of a file or of standard input: finish a last line that has no
  // line feed, then stop without a further upload.
  reception_.filter.end_of_input();
  // What the last lines brought is in every file the program keeps.
  const std::int64_t now_ms = clock_.monotonic_ms();
  activity_.after_read(0, now_ms);
  if (history_) keep_history(now_ms);
  for (const std::unique_ptr<Part>& part : parts_) part->write_last(now_ms);
  std::fflush(console_.out);
  if (const int error = input_.end_error_number(); error != 0) {
    console_.report_errno(settings_.input.text, error);
    return kExitReadFailed;
  }
  return kExitDone;
}

int run_station(int argc, char** argv) {
  SystemClock clock;
  Station station(clock, stdout, stderr);
  if (std::optional<int> status = station.start_up(argc, argv)) return *status;
  return station.run_main_loop();
}

}  // namespace bv
