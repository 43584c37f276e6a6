// The state file and its journal across a power cut: the real program keeps
// them on ext4 in a
// loop device's image, mounted the way that leaves a renamed file empty when
// its contents were never flushed (noauto_da_alloc). Once the program has
// saved at SIGTERM and ended, the image is copied as the disk holds it: what
// the file system still had only in memory is not in the copy. Copied at
// once, and again after the journal has committed as its interval would make
// it, the copy, mounted, must hold the state the program saved, whole: the
// state file and the journal as the program left them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/files.h"
#include "support/loopback_sockets.h"

namespace bv::test {
namespace {

// The command's standard output and error; status its exit status.
std::string run(const std::string& command, int& status) {
  std::string output;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Writes completed and sectors written for a block device ("loop3"), from
// /proc/diskstats; "" when it is not listed.
std::string writes_to(const std::string& device) {
  std::ifstream stats("/proc/diskstats");
  for (std::string line; std::getline(stats, line);) {
    std::istringstream fields(line);
    std::string major, minor, name, reads, reads_merged, sectors_read, reading_ms, writes,
        writes_merged, sectors_written;
    fields >> major >> minor >> name >> reads >> reads_merged >> sectors_read >> reading_ms >>
        writes >> writes_merged >> sectors_written;
    if (name == device) return writes + " " + sectors_written;
  }
  return "";
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making and mounting a loop file system needs root";
    if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    int status = 0;
    run("command -v losetup && command -v mkfs.ext4", status);
    if (status != 0) GTEST_SKIP() << "losetup or mkfs.ext4 not installed";
    char name[] = "/tmp/bv_power_cut_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    dir = name;
    image = dir + "/disk.img";
    mount_point = dir + "/disk";
    ASSERT_EQ(0, mkdir(mount_point.c_str(), 0755));
    const std::string made =
        run("truncate -s 32M " + image + " && mkfs.ext4 -q -F " + image, status);
    ASSERT_EQ(0, status) << made;
    const std::string attached = trimmed(run("losetup -f --show " + image, status));
    if (status != 0) GTEST_SKIP() << "no loop device: " << attached;
    device = attached;
    const std::string mounted =
        run("mount -o commit=5,noauto_da_alloc,noatime " + device + " " + mount_point, status);
    if (status != 0) GTEST_SKIP() << "cannot mount ext4 on " << device << ": " << mounted;
    this->mounted = true;
  }
  void TearDown() override {
    int status = 0;
    if (mounted) run("umount " + mount_point, status);
    if (!device.empty()) run("losetup -d " + device, status);
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }

  // What the disk holds at each path (inside the file system) right now:
  // the image copied while nothing is written to it, the copy mounted,
  // which replays its journal as after a power cut.
  std::vector<std::string> as_the_disk_holds(const std::vector<std::string>& paths) {
    int status = 0;
    const std::string name = device.substr(device.rfind('/') + 1);
    const std::string copy = dir + "/copy.img";
    const std::string before = writes_to(name);
    const std::string copied = run("cp " + image + " " + copy, status);
    EXPECT_EQ(0, status) << copied;
    EXPECT_EQ(before, writes_to(name)) << "the disk was written while it was copied";
    const std::string copy_device = trimmed(run("losetup -f --show " + copy, status));
    EXPECT_EQ(0, status) << copy_device;
    const std::string copy_mount = dir + "/copy";
    mkdir(copy_mount.c_str(), 0755);
    const std::string mounted = run("mount " + copy_device + " " + copy_mount, status);
    EXPECT_EQ(0, status) << mounted;
    std::vector<std::string> contents;
    for (const std::string& path : paths) contents.push_back(read_text(copy_mount + "/" + path));
    run("umount " + copy_mount, status);
    run("losetup -d " + copy_device, status);
    unlink(copy.c_str());
    return contents;
  }

  std::string dir, image, mount_point, device;
  bool mounted = false;
};

TEST_F(PowerCut, StateSavedAtSigtermIsWholeOnTheDisk) {
  const std::string state = mount_point + "/state";
  const std::string journal = state + ".journal";
  const std::vector<std::string> names = {"state", "state.journal"};
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // What the last run saved has long been written out.
    int status = 0;
    run("sync -f " + mount_point, status);
    const std::string previous = read_text(state);

    const int port = unused_port(SOCK_DGRAM);
    DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(port),
                                      "--station-position=54.5,8.2", "--state-file=" + state,
                                      "-v"});
    ASSERT_TRUE(station.wait_for_out("Input opened OK.", kStartPatienceMs))
        << station.out() << station.err();
    if (trial > 0) {
      EXPECT_NE(std::string::npos, station.out().find("Reception history taken up"));
    }
    const int mmsi = 211000100 + trial;
    const std::string sentence = encode_message(
        encode_position_report({.mmsi = mmsi, .longitude = raw_position(8.3),
                                .latitude = raw_position(54.6)}));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_GT(sendto(fd, sentence.data(), sentence.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
              0);
    close(fd);
    ASSERT_TRUE(station.wait_for_out(std::to_string(mmsi) + ";", kStartPatienceMs))
        << station.out();
    kill(station.pid(), SIGTERM);
    ASSERT_EQ(128 + SIGTERM, station.wait_for_exit(kStartPatienceMs)) << station.err();
    EXPECT_EQ("", station.err());

    const std::vector<std::string> saved = {read_text(state), read_text(journal)};
    ASSERT_GT(saved[0].size(), 20u);
    ASSERT_GT(saved[1].size(), 8u);
    ASSERT_NE(previous, saved[0]) << "the run added a vessel";
    // Cut at once: the renames are on the disk already, not only in the
    // file system's next commit.
    EXPECT_TRUE(saved == as_the_disk_holds(names))
        << "the disk holds another state than the one saved";
    // The journal commits (as the commit interval would) with the rename in
    // it; contents never flushed stay behind in memory.
    const std::string marker = mount_point + "/commit";
    const int commit = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(commit, 0);
    ASSERT_EQ(1, write(commit, "x", 1));
    ASSERT_EQ(0, fsync(commit));
    close(commit);

    const std::vector<std::string> on_disk = as_the_disk_holds(names);
    ASSERT_EQ(2u, on_disk.size());
    EXPECT_EQ(saved[0].size(), on_disk[0].size());
    EXPECT_EQ(saved[1].size(), on_disk[1].size());
    EXPECT_TRUE(saved == on_disk) << "the disk holds another state than the one saved";
  }
}

}  // namespace
}  // namespace bv::test
