// The hint after "Permission denied" follows the device's group and mode.
#include "input/input.h"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

std::string hint_for(const char* group, unsigned mode) {
  char out[512];
  permission_hint("bvuploader", group, mode, out, sizeof out);
  return out;
}

TEST(PermissionHint, FollowsTheDevicesGroupAndMode) {
  const struct {
    const char* group;
    unsigned mode;
    const char* expected;
  } cases[] = {
      // A group that may read and write: joining it is the fix.
      {"dialout", 020660, "user bvuploader may not read it; add user bvuploader to group dialout, "
                          "which owns the device"},
      {"plugdev", 020664, "user bvuploader may not read it; add user bvuploader to group plugdev, "
                          "which owns the device"},
      // A group that may not read: joining root would mend nothing.
      {"root", 020600,
       "user bvuploader may not read it, nor may its group root (mode 0600): a udev rule with "
       "GROUP=\"dialout\", MODE=\"0660\" gives it to the serial ports' group; for now, chgrp "
       "dialout and chmod 0660 the device"},
      {"dialout", 020640,
       "user bvuploader may not read it, nor may its group dialout (mode 0640): a udev rule with "
       "GROUP=\"dialout\", MODE=\"0660\" gives it to the serial ports' group; for now, chgrp "
       "dialout and chmod 0660 the device"},
      // A login console's port, whatever its mode.
      {"tty", 020620,
       "user bvuploader may not read it; it belongs to group tty, so it is a login console: move "
       "the console off it first (remove it from the kernel command line, disable its "
       "serial-getty), after which it belongs to group dialout"},
      {"tty", 020660,
       "user bvuploader may not read it; it belongs to group tty, so it is a login console: move "
       "the console off it first (remove it from the kernel command line, disable its "
       "serial-getty), after which it belongs to group dialout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + std::to_string(c.mode));
    EXPECT_EQ(c.expected, hint_for(c.group, c.mode));
  }
}

TEST(PermissionHint, ACutHintStaysTerminated) {
  char out[16];
  permission_hint("bvuploader", "dialout", 020660, out, sizeof out);
  EXPECT_EQ(std::string("user bvuploader"), out);
}

}  // namespace
}  // namespace bv
