// "--history-file", "--metrics-file" and "--state-file": the reception
// history's files, and the state that carries it from one run to the next.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "common/error_text.h"
#include "common/own_links.h"
#include "common/replace_file.h"
#include "common/version.h"
#include "report/history_state.h"
#include "runtime/part.h"
#include "runtime/process_setup.h"

namespace bv {
namespace {

// The history and metrics documents, once a minute.
class HistoryFilesPart final : public Part {
 public:
  explicit HistoryFilesPart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) {
    return settings.history_file[0] != '\0' || settings.metrics_file[0] != '\0';
  }
  int start(const Settings& settings, MainLoop& loop) override {
    history_path_ = settings.history_file;
    metrics_path_ = settings.metrics_file;
    loop.every(kHistoryFileIntervalMs, files_task_);
    return 0;
  }
  bool builds_history() const override { return history_path_[0] != '\0'; }
  void write_first(std::int64_t now_ms) override {
    for (const char* path : {history_path_, metrics_path_}) {
      if (path[0] != '\0') remove_leftover_temporaries(path);
    }
    write_files(now_ms);
  }
  void write_last(std::int64_t now_ms) override { write_files(now_ms); }

 private:
  void write_files(std::int64_t now_ms);

  PartContext& context_;
  const char* history_path_ = "";
  const char* metrics_path_ = "";
  int history_error_ = 0;
  int metrics_error_ = 0;
  MemberTask<HistoryFilesPart> files_task_{*this, &HistoryFilesPart::write_files};
};

void HistoryFilesPart::write_files(std::int64_t now_ms) {
  context_.history_keeping.run_task(now_ms);
  const Console& console = context_.console;
  if (history_path_[0] != '\0') {
    const std::time_t now = context_.clock.now();
    const std::string document = context_.history_builder.build(
        *context_.history, context_.position, kVersionText, now);
    report_write(console, history_path_,
                 replace_file(history_path_, document.data(), document.size()), history_error_);
    context_.history_written(document, now, now_ms);
  }
  if (metrics_path_[0] != '\0') {
    const std::string text = context_.metrics_document(now_ms);
    report_write(console, metrics_path_, replace_file(metrics_path_, text.data(), text.size()),
                 metrics_error_);
  }
}

// The history taken up at start-up, saved every 10 minutes, when stopped and
// at the end.
class StateFilePart final : public Part {
 public:
  explicit StateFilePart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) { return settings.state_file[0] != '\0'; }
  void take_up(const Settings& settings) override;
  int start(const Settings& /*settings*/, MainLoop& loop) override {
    if (state_files_) loop.every(kStateFileIntervalMs, state_task_);
    return 0;
  }
  void write_first(std::int64_t /*now_ms*/) override {
    if (!state_files_) return;
    remove_leftover_temporaries(state_files_->path().c_str());
    remove_leftover_temporaries(state_files_->journal_path().c_str());
  }
  void write_last(std::int64_t now_ms) override { write_state(now_ms); }
  void before_stop(std::int64_t now_ms) override { write_state(now_ms); }

 private:
  // Where it really lies: the target of a link the operator made to it,
  // looked up once; false, said why, when it is another's link and not kept.
  bool find_state_file(const char* given);
  bool refuse(const char* named, int error);
  void load_state();
  void report_journal(const StateLoadResult& result);
  void write_state(std::int64_t now_ms);

  PartContext& context_;
  std::optional<StateFiles> state_files_;
  int state_error_ = 0;
  MemberTask<StateFilePart> state_task_{*this, &StateFilePart::write_state};
};

void StateFilePart::take_up(const Settings& settings) {
  if (!find_state_file(settings.state_file)) return;
  load_state();
  catch_stop_signals();
}

bool StateFilePart::refuse(const char* named, int error) {
  // Never replaced by a file of ours either: the link and what it leads to
  // stay as they are.
  char why[96];
  if (error == EPERM) {
    std::snprintf(why, sizeof why, "is another user's link, not followed");
  } else {
    std::snprintf(why, sizeof why, "link not followed: %s", error_text(error));
  }
  char reason[192];
  std::snprintf(reason, sizeof reason, "state file %s; the history starts empty and is not saved",
                why);
  context_.console.report_reason(named, reason);
  return false;
}

bool StateFilePart::find_state_file(const char* given) {
  std::string state_path;
  if (const int error = resolve_own_links(given, state_path); error != 0) {
    return refuse(given, error);
  }
  // The journal is named from where the state file is, and may be a link
  // of the operator's in turn.
  const std::string journal_name = state_path + kJournalSuffix;
  std::string journal_path;
  if (const int error = resolve_own_links(journal_name.c_str(), journal_path); error != 0) {
    return refuse(journal_name.c_str(), error);
  }
  state_files_.emplace(state_path, journal_path);
  return true;
}

void StateFilePart::load_state() {
  const Console& console = context_.console;
  const char* path = state_files_->path().c_str();
  const StateLoadResult result = state_files_->load(*context_.history, context_.clock.now());
  switch (result.outcome) {
    case StateLoad::missing:
      break;
    case StateLoad::loaded:
      if (console.flags.verbose == 1) {
        std::fprintf(console.out, "Reception history taken up from %s.\n", path);
      }
      break;
    case StateLoad::unreadable:
      console.report_errno(path, result.error);
      break;
    case StateLoad::set_aside: {
      char reason[kDevicePathCapacity + 128];
      std::snprintf(reason, sizeof reason, "state file %s; %s %s.bad, the history starts empty",
                    result.reason, result.error == 0 ? "set aside as" : "could not be renamed to",
                    path);
      console.warn(path, reason);
      break;
    }
  }
  report_journal(result);
}

void StateFilePart::report_journal(const StateLoadResult& result) {
  const char* path = state_files_->journal_path().c_str();
  const JournalTaken& journal = result.journal;
  if (journal.refused == nullptr && journal.records_lost == 0) {
    if (result.journal_error != 0) context_.console.report_errno(path, result.journal_error);
    return;
  }
  char reason[kDevicePathCapacity + 160];
  if (journal.refused != nullptr) {
    std::snprintf(reason, sizeof reason,
                  "state file journal %s; %s %s.bad, the closed periods it held are lost",
                  journal.refused, result.journal_error == 0 ? "set aside as" : "could not be renamed to",
                  path);
  } else {
    std::snprintf(reason, sizeof reason,
                  "state file journal damaged; %u record%s left out, the rest taken up",
                  journal.records_lost, journal.records_lost == 1 ? "" : "s");
  }
  context_.console.warn(path, reason);
}

void StateFilePart::write_state(std::int64_t now_ms) {
  if (!state_files_) return;
  context_.history_keeping.run_task(now_ms);
  report_write(context_.console, state_files_->path().c_str(),
               state_files_->save(*context_.history), state_error_);
}

}  // namespace

PartRow history_files_part() { return part_row<HistoryFilesPart>(); }
PartRow state_file_part() { return part_row<StateFilePart>(); }

}  // namespace bv
