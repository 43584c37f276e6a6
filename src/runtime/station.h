#pragma once
// The station: every record the program keeps, built once, and the start-up
// that fills them from the command line before the main loop takes over.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ais/reception.h"
#include "common/clock.h"
#include "common/clock_step.h"
#include "common/console.h"
#include "forward/forwarder.h"
#include "input/input.h"
#include "runtime/main_loop.h"
#include "report/history_report.h"
#include "report/receiver_watch.h"
#include "report/roster.h"
#include "report/reception_history.h"
#include "report/station_position.h"
#include "report/status_file.h"
#include "runtime/message_fan_out.h"
#include "runtime/part.h"
#include "runtime/settings.h"
#include "report/statistics.h"
#include "runtime/station_identity.h"
#include "upload/share_uploader.h"
#include "upload/upload_schedule.h"
#include "vessels/test_vessel.h"
#include "vessels/vessels.h"
#include "web/web_content.h"

namespace bv {

class Station final : public WebContent, public ClockStepListener {
 public:
  // Every setting at its default, the table cleared, the assembler's line and
  // the bit buffer empty; the upload interval starts here.
  Station(Clock& clock, std::FILE* out, std::FILE* err);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Identity, command line, banner, port checks, start-up report, and the
  // input opened. Returns nothing when the main loop may start, otherwise the
  // exit status: 0 when an option has answered (--help and the like), 2 for a
  // refused command line or port parameters, 1 for a port in use, 255 for a
  // device or input that cannot be opened.
  std::optional<int> start_up(int argc, char** argv);

  // Runs the main loop. Only a file or standard input ends, and then this
  // returns the exit status: 0, or 1 after a read that failed.
  int run_main_loop();

  const Settings& settings() const { return settings_; }
  const StationIdentity& identity() const { return identity_; }
  const char* device_path() const { return device_path_; }
  Vessels& vessels() { return vessels_; }
  MainLoop& loop() { return loop_; }
  const ReceptionStats& reception_stats() const { return reception_.stats; }
  const InputActivity& input_activity() const { return activity_; }
  const StationPosition& station_position() const { return position_; }
  // Null unless something reads the history (see Settings::keeps_history).
  const ReceptionHistory* history() const { return history_.get(); }
  // Null unless something reads the roster (see Settings::keeps_roster).
  const Roster* roster() const { return roster_.get(); }

  // What "--web" serves: the status document and the history document
  // (empty while no history is kept) as last built, each built again once
  // its period is over (the status after an upload too), and the metrics
  // text as of now. Where the files are kept, their writes build the copies.
  const ServedDocument& status_document() override;
  const ServedDocument& history_document() override;
  std::string roster_json() override;
  std::string metrics_text() override;
  std::string status_json() { return status_document().body; }

  // The wall clock was stepped: every time the station keeps moves with it,
  // so ages, freshness and the status stay right; said once on the console.
  void after_clock_step(std::int64_t seconds, std::time_t now) override;

 private:
  // The steps of start-up, in order.
  // "<3>" and "<4>" before lines that go to the journal.
  void mark_lines_for_the_journal();
  // The device path (or the input as given) and the upload's "host:port".
  void name_input_and_destination();
  // "Completed initialization: ..." and what the long options chose.
  void print_start_up_report();
  // The station position, and the history when kept.
  void set_up_history();
  // The parts the settings ask for, from their list, each given first what
  // an earlier run left for it.
  void build_parts();
  // The roster when kept, told of each message.
  void set_up_roster();
  // The optional parts the settings ask for, built from their list and
  // started in its order, and who the dispatcher tells of each message; an
  // exit status when one cannot start.
  std::optional<int> start_parts();
  // The parts' files, before the first read.
  void write_first_files();
  // The port checks: both parameters set, and a rate the line supports.
  bool port_parameters_valid();
  // "Reads ... Uploads to HOST:PORT every 60 s.", under verbose.
  void print_destinations();
  // The station's timers on the loop, each added at start-up when its
  // subject is there: at every step, a stop signal obeyed; the history kept
  // every second; the health judged where it is read; then the parts' own.
  void add_timers();
  void obey_stop_signal(std::int64_t now_ms);
  void write_status_file(std::int64_t now_ms);
  // The status document built: handed to the parts (the file), the page's copy
  // taken when served.
  void build_status(std::int64_t now_ms, bool for_page);
  // The status document as of now, each part written by its owner.
  std::string status_document_text(std::int64_t now_ms, std::time_t now);
  std::string metrics_document();
  // The parts judged again, so that each level's "since" is when it changed,
  // not when the status was next asked for.
  void judge_health(std::int64_t now_ms);
  // A learnt position that moved since the last judgement, told to the alerts.
  void announce_position_move(std::time_t now);
  // The roster's document as of now (as a public page shows it, or whole).
  std::string roster_document(bool public_view);
  // The page's copy of the history document; document is the file's, or
  // empty when none was built.
  void take_history_copy(const std::string& document, std::time_t now);
  // The history: the counters taken in, the fading warning said.
  void keep_history(std::int64_t now_ms);
  // "ok", or what is wrong with the input now.
  const char* input_health(std::int64_t now_ms);

  Clock& clock_;
  Settings settings_;
  Console console_;
  StationIdentity identity_;
  StationPosition position_{console_};
  std::unique_ptr<ReceptionHistory> history_;
  std::unique_ptr<Roster> roster_;
  int position_moves_told_ = 0;
  char health_text_[64] = "";
  char device_path_[kDevicePathCapacity] = "";
  Vessels vessels_;
  Reception reception_;
  InputActivity activity_;
  NameLookup lookup_;
  ShareUploader uploader_;
  Forwarder forwarder_;
  // "--forward=json+..." and "--listen=json+...": the decoded messages as JSON.
  Forwarder json_forwarder_;
  MessageFanOut messages_;
  Input input_;
  StatisticsReport statistics_;
  std::optional<ReceiverWatch> watch_;
  // A part has the status document built on its beat (the status file), or
  // builds the history document on its own (the history file).
  bool status_built_by_part_ = false;
  bool history_built_by_part_ = false;
  StationHealth health_;
  // The page's copies, and when (monotonic ms, -1: not yet) and after which
  // upload they were built.
  ServedDocument status_copy_;
  std::int64_t status_built_ms_ = -1;
  std::time_t status_built_after_upload_ = 0;
  ServedDocument history_copy_;
  std::int64_t history_built_ms_ = -1;
  HistoryDocumentBuilder history_builder_;
  HistoryDocumentBuilder public_history_builder_;
  char destination_[kDevicePathCapacity + 16] = "";
  std::time_t started_ = 0;
  MemberTask<Station> stop_task_{*this, &Station::obey_stop_signal};
  MemberTask<Station> history_task_{*this, &Station::keep_history};
  MemberTask<Station> status_task_{*this, &Station::write_status_file};
  MemberTask<Station> health_task_{*this, &Station::judge_health};
  // "-t": the test vessel stamped afresh before each cycle.
  std::optional<TestVesselFreshness> test_vessel_;
  // Its interval starts here, so the first cycle falls due a minute after
  // start-up, not after the input is opened.
  UploadSchedule upload_schedule_;
  MainLoop loop_;
  PartContext part_context_;
  std::vector<std::unique_ptr<Part>> parts_;
};

// The whole program: a station on the system clock and the standard streams.
// Returns only when start-up fails, with the exit status.
int run_station(int argc, char** argv);

}  // namespace bv
