#pragma once
// An optional feature of the station: built only when an option asks for it,
// it registers its own sockets and timers and puts its own facts into the
// documents, so the station knows none of them by name.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ais/reception.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/exit_status.h"
#include "common/timed_task.h"
#include "forward/forwarder.h"
#include "net/name_lookup.h"
#include "report/history_report.h"
#include "report/reception_history.h"
#include "report/station_health.h"
#include "report/station_position.h"
#include "report/statistics.h"
#include "report/status_file.h"
#include "runtime/main_loop.h"
#include "runtime/message_fan_out.h"
#include "runtime/settings.h"
#include "runtime/station_identity.h"
#include "upload/upload_schedule.h"
#include "vessels/vessels.h"
#include "web/web_content.h"

namespace bv {

// What the station lends its parts: the records they read and the places
// they plug into.
struct PartContext {
  Console& console;
  Clock& clock;
  NameLookup& lookup;
  const StationIdentity& identity;
  Reception& reception;
  Vessels& vessels;
  const UploadCounters& uploads;
  UploadSchedule& upload_schedule;
  StatisticsReport& statistics;
  // The sentences' and the decoded messages' forwarders: always there, so
  // the documents list whatever destinations they were started with.
  Forwarder& forwarder;
  Forwarder& json_forwarder;
  MessageFanOut& messages;
  WebContent& content;
  // The reception history (null when none is kept), where the station
  // stands, the builder of the history's document, and the accounting
  // brought up to now (the counters taken in, the fading warning said).
  const std::unique_ptr<ReceptionHistory>& history;
  const StationPosition& position;
  HistoryDocumentBuilder& history_builder;
  TimedTask& history_keeping;
  // The metrics text as of now, the health judged first.
  std::function<std::string(std::int64_t now_ms)> metrics_document;
  // The history document just written: the page's copy when the page is served.
  std::function<void(const std::string& document, std::time_t now, std::int64_t now_ms)>
      history_written;
  // Builds the status document as of now and hands it to every part
  // (after_status_built), the page's copy taken too when the page is served.
  TimedTask& status_build;
  // The roster's whole document as of now.
  std::function<std::string()> roster_document;
};

class Part {
 public:
  virtual ~Part() = default;
  // Opens what it needs and registers its sockets (and timers on a beat of
  // their own) with loop, in the list's order. 0, or an errno value, once
  // said on the console, that stops start-up.
  virtual int start(const Settings& settings, MainLoop& loop) = 0;
  // The exit status start-up ends with when start failed with error.
  virtual int exit_status(int /*error*/) const { return kExitCannotOpen; }
  // Once the station's own upkeep is on the loop and the first files are
  // written: the timers that follow the health's judgement, and what the
  // part says once the station runs.
  virtual void begin(MainLoop& /*loop*/) {}
  // Before the input is opened: what an earlier run left for it.
  virtual void take_up(const Settings& /*settings*/) {}
  // Whether it reads the station's health (then the health is judged).
  virtual bool reads_health() const { return false; }
  // The health as just judged, and a change of the position announced.
  virtual void observe(const StationHealth& /*health*/) {}
  virtual void announce(const HealthPart& /*change*/) {}
  // Its own facts in the status document.
  virtual void describe(StatusDocument& /*document*/) const {}
  // Whether it builds the history document on a beat of its own (asked once
  // it has started).
  virtual bool builds_history() const { return false; }
  // Whether it has the status document built on a beat of its own (then the
  // page's copy comes from those builds), and the document as just built.
  virtual bool builds_status() const { return false; }
  virtual void after_status_built(const std::string& /*document*/) {}
  // Its first file before the first read (in the list's order), and its
  // last when the input ends (in the same order).
  virtual void write_first(std::int64_t /*now_ms*/) {}
  virtual void write_last(std::int64_t /*now_ms*/) {}
  // A stop signal was caught: the program ends next (the parts are told in
  // the reverse of their order).
  virtual void before_stop(std::int64_t /*now_ms*/) {}
};

// Reports a failed write of path when failing starts, not each time.
inline void report_write(const Console& console, const char* path, int error, int& last_error) {
  if (error != 0 && error != last_error) console.report_errno(path, error);
  last_error = error;
}

// One row of the station's parts: whether the settings ask for it, and how
// it is made.
struct PartRow {
  bool (*wanted)(const Settings& settings);
  std::unique_ptr<Part> (*make)(PartContext& context);
};

template <class P>
constexpr PartRow part_row() {
  return {&P::wanted, [](PartContext& context) -> std::unique_ptr<Part> {
            return std::make_unique<P>(context);
          }};
}

// Every optional part, in the order they start.
std::span<const PartRow> station_parts();

}  // namespace bv
