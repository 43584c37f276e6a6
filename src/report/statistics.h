#pragma once
// "--stats=SECONDS": one line on standard output every so often, saying what
// the station has received, kept and sent.
#include <cstddef>
#include <cstdio>

#include "ais/reception_stats.h"
#include "common/timed_task.h"
#include "forward/forwarder.h"
#include "upload/share_uploader.h"
#include "vessels/table_texts.h"

namespace bv {

// Room for the counters at their widest and every forwarding destination.
inline constexpr std::size_t kStatisticsLineCapacity = 2048;

// "Statistics: sentences N; dropped checksum N, framing N, fragment N;
// messages 1:N 2:N 3:N 4:N 5:N other N; stations N; uploads N ok, N rejected,
// N failed; last upload YYYY-MM-DD hh:mm:ss" (UTC, or "never"), with a line feed.
// A rejected upload (a reply without a 2xx status) is counted as rejected,
// not as failed, as in the status file. Returns the length written.
int format_statistics_line(const ReceptionStats& reception, int stations,
                           const UploadCounters& uploads, char (&out)[kStatisticsLineCapacity]);

// Puts "; forward NAME STATE sent N, dropped N, errors N" for each forwarding
// destination (and "; listen NAME N clients sent N, dropped N, errors N" for
// the listening port) before the line feed ending the line of length length.
// Returns the new length.
int append_forward_fields(const Forwarder& forwarder, int length,
                          char (&out)[kStatisticsLineCapacity]);

class StatisticsReport final : public TimedTask {
 public:
  StatisticsReport(const ReceptionStats& reception, const VesselRows& table,
                   const UploadCounters& uploads, std::FILE* out)
      : reception_(reception), table_(table), uploads_(uploads), out_(out) {}

  void print_report();
  void run_task(std::int64_t /*now_ms*/) override { print_report(); }
  // Each line ends with the forwarders' counters from now on, in the order added.
  void add_forwarder(const Forwarder& forwarder) {
    if (forwarder_count_ < kMaxForwarders) forwarders_[forwarder_count_++] = &forwarder;
  }

 private:
  const ReceptionStats& reception_;
  const VesselRows& table_;
  const UploadCounters& uploads_;
  std::FILE* out_;
  // The sentences' forwarder and the decoded messages'.
  static constexpr int kMaxForwarders = 2;
  const Forwarder* forwarders_[kMaxForwarders] = {};
  int forwarder_count_ = 0;
  char line_[kStatisticsLineCapacity] = "";
};

}  // namespace bv
