// "--roster-file": the roster's whole document, once a minute, first before
// the first read and last when the input ends.
#include "common/replace_file.h"
#include "report/roster_report.h"
#include "runtime/part.h"

namespace bv {
namespace {

class RosterFilePart final : public Part {
 public:
  explicit RosterFilePart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) { return settings.roster_file[0] != '\0'; }
  int start(const Settings& settings, MainLoop& /*loop*/) override {
    path_ = settings.roster_file;
    return 0;
  }
  void begin(MainLoop& loop) override { loop.every(kRosterFileIntervalMs, file_task_); }
  void write_first(std::int64_t now_ms) override {
    remove_leftover_temporaries(path_);
    write_file(now_ms);
  }
  void write_last(std::int64_t now_ms) override { write_file(now_ms); }

 private:
  void write_file(std::int64_t /*now_ms*/) {
    const std::string document = context_.roster_document();
    report_write(context_.console, path_, replace_file(path_, document.data(), document.size()),
                 error_);
  }

  PartContext& context_;
  const char* path_ = "";
  int error_ = 0;
  MemberTask<RosterFilePart> file_task_{*this, &RosterFilePart::write_file};
};

}  // namespace

PartRow roster_file_part() { return part_row<RosterFilePart>(); }

}  // namespace bv
