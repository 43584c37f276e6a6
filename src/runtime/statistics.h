#pragma once
// "--stats=SECONDS": one line on standard output every so often, saying what
// the station has received, kept and sent.
#include <cstddef>
#include <cstdio>

#include "ais/reception_stats.h"
#include "runtime/main_loop.h"
#include "upload/share_uploader.h"
#include "vessels/vessels.h"

namespace bv {

inline constexpr std::size_t kStatisticsLineCapacity = 512;

// Rows holding a station.
int count_stations(const VesselRows& table);

// "Statistics: sentences N; dropped checksum N, framing N, fragment N;
// messages 1:N 2:N 3:N 4:N 5:N other N; stations N; uploads N ok, N failed;
// last upload YYYY-MM-DD hh:mm:ss" (UTC, or "never"), with a line feed.
// Returns the length written.
int format_statistics_line(const ReceptionStats& reception, int stations,
                           const UploadCounters& uploads, char (&out)[kStatisticsLineCapacity]);

class StatisticsReport final : public PeriodicReport {
 public:
  StatisticsReport(const ReceptionStats& reception, const VesselRows& table,
                   const UploadCounters& uploads, std::FILE* out)
      : reception_(reception), table_(table), uploads_(uploads), out_(out) {}

  void print_report() override;

 private:
  const ReceptionStats& reception_;
  const VesselRows& table_;
  const UploadCounters& uploads_;
  std::FILE* out_;
  char line_[kStatisticsLineCapacity] = "";
};

}  // namespace bv
