#pragma once
// A pseudo-terminal standing in for the AIS receiver: the program opens the
// slave path as its serial port, the test writes to (or closes) the master.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace bv::test {

// A stable device name in front of a pseudo-terminal, as udev gives a USB
// receiver /dev/ttyUSB0. Unplugging removes what the name points at before the
// terminal closes: the kernel hands a closed terminal's /dev/pts number to the
// next terminal opened, maybe another test's, and a program retrying the old
// path would then read (and flush) someone else's line.
class DeviceLink {
 public:
  explicit DeviceLink(const std::string& target)
      : path_("/tmp/bv_device_" + std::to_string(getpid()) + "_" + std::to_string(next_id()))  {
    point_to(target);
  }
  ~DeviceLink() { ::unlink(path_.c_str()); }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  const std::string& path() const { return path_; }
  // Points the name at target; true when the link was made.
  bool point_to(const std::string& target) {
    ::unlink(path_.c_str());
    return ::symlink(target.c_str(), path_.c_str()) == 0;
  }
  // The device is gone: the name leads nowhere.
  bool unplug() { return point_to(path_ + ".gone"); }

 private:
  static int next_id() {
    static int id = 0;
    return ++id;
  }
  std::string path_;
};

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
