#pragma once
// The upload cycle as the main loop sees it.
#include "common/socket_watch.h"

namespace bv {

// Started once a minute (see UploadSchedule), it runs beside reading, served
// by the loop's poll like any socket, until it ends; watching() tells whether
// it is still in flight.
class UploadCycle : public SocketWatch {
 public:
  // Starts a cycle; one that needs no waiting has ended when this returns.
  virtual void start_upload_cycle() = 0;
  bool watching() const override { return false; }
  int add_poll_fds(struct pollfd*, int) override { return 0; }
  void after_poll(const struct pollfd*, int, std::int64_t) override {}
  bool in_flight() const override { return watching(); }
};

}  // namespace bv
