// "--status-file": the status document rewritten every 10 s and after each
// upload, first as the part starts and last when the input ends.
#include "common/replace_file.h"
#include "runtime/part.h"

namespace bv {
namespace {

class StatusFilePart final : public Part {
 public:
  explicit StatusFilePart(PartContext& context)
      : context_(context), beat_(context.status_build, kStatusFileIntervalMs) {}
  static bool wanted(const Settings& settings) { return settings.status_file[0] != '\0'; }

  int start(const Settings& settings, MainLoop& loop) override {
    file_.emplace(settings.status_file);
    loop.add_timer(beat_, beat_.start(context_.clock.monotonic_ms()));
    context_.upload_schedule.after_each_cycle(beat_);
    // The first before the first read, once the parts before it are started.
    remove_leftover_temporaries(file_->path());
    context_.status_build.run_task(context_.clock.monotonic_ms());
    return 0;
  }
  bool reads_health() const override { return true; }
  bool builds_status() const override { return true; }
  void after_status_built(const std::string& document) override {
    const int before = file_->last_error();
    const int error = file_->write_document(document);
    // Reported when writing starts to fail, not every 10 s while it does.
    if (error != 0 && error != before) context_.console.report_errno(file_->path(), error);
  }
  void write_last(std::int64_t now_ms) override { context_.status_build.run_task(now_ms); }

 private:
  PartContext& context_;
  std::optional<StatusFile> file_;
  Every beat_;
};

}  // namespace

PartRow status_file_part() { return part_row<StatusFilePart>(); }

}  // namespace bv
