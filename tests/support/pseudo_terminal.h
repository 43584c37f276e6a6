#pragma once
// A pseudo-terminal standing in for the AIS receiver: the program opens the
// slave path as its serial port, the test writes to (or closes) the master.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace bv::test {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    // Close-on-exec, so a child program never holds the master open: closing
    // it here must hang the line up.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      if (const char* name = ptsname(master_)) slave_path_ = name;
    }
  }
  ~PseudoTerminal() { close_master(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  const std::string& slave_path() const { return slave_path_; }

  // Sends text as if the receiver had; true when all of it was taken.
  bool send(const std::string& text) {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Hangs the line up.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace bv::test
