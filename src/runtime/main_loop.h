#pragma once
// The program's only loop: read what has arrived, feed it on byte by byte, and
// once a minute run an upload cycle.
#include <cstdint>

#include "common/clock.h"
#include "common/stages.h"
#include "runtime/byte_source.h"
#include "runtime/settings.h"
#include "vessels/vessels.h"

namespace bv {

inline constexpr int kReadCapacity = 255;
inline constexpr std::int64_t kUploadIntervalMs = 60 * 1000;
inline constexpr std::int64_t kReadTickMs = 1000;

class MainLoop {
 public:
  // The upload interval starts now: the first cycle falls due a minute after
  // the loop is built (at start-up), not after the port is opened.
  MainLoop(ByteSource& source, ByteSink& sink, UploadCycle& upload, VesselRows& table,
           Clock& clock, const Settings& settings);

  // One read of up to 255 bytes, each byte fed in order; then the upload tick.
  // A read that brings nothing back sooner than the one-second tick (a hung-up
  // line returns at once) waits out the rest, so the loop never spins.
  ReadStatus step();

  [[noreturn]] void run_main_loop();

 private:
  ByteSource& source_;
  ByteSink& sink_;
  UploadCycle& upload_;
  VesselRows& table_;
  Clock& clock_;
  const Settings& settings_;
  // Monotonic, so a wall clock set back cannot hold the uploads off.
  std::int64_t last_upload_ms_;
  char buffer_[kReadCapacity];
};

}  // namespace bv
