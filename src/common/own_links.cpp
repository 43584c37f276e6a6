#include "common/own_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace bv {

namespace {

constexpr int kMostLinks = 16;

}  // namespace

int resolve_own_links(const char* path, std::string& resolved) {
  resolved = path;
  for (int links = 0;; ++links) {
    if (resolved.size() >= PATH_MAX) return ENAMETOOLONG;
    // The link itself, held open: what is checked is what is read.
    const int fd = ::open(resolved.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISLNK(info.st_mode)) {
      ::close(fd);
      return 0;
    }
    if (info.st_uid != geteuid() && info.st_uid != 0) {
      ::close(fd);
      return EPERM;
    }
    if (links == kMostLinks) {
      ::close(fd);
      return ELOOP;
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(fd, "", target, sizeof target);
    const int error = errno;
    ::close(fd);
    if (length < 0) return error;
    if (length == 0) return ENOENT;
    if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
    const std::string next(target, static_cast<std::size_t>(length));
    const std::size_t slash = resolved.rfind('/');
    if (next[0] == '/' || slash == std::string::npos) {
      resolved = next;
    } else {
      resolved = resolved.substr(0, slash + 1) + next;
    }
  }
}

}  // namespace bv
