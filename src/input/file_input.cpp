/*
 * Reads a file or standard input through to its end for the main loop: open records whether a read
 * could wait, and read_bytes waits for readiness first only in that case.
 */
#include "input/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "input/wait_readable.h"

namespace bv {

FileInput::~FileInput() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

int FileInput::open(const char* path) {
  if (std::strcmp(path, "-") == 0) {
    fd_ = STDIN_FILENO;
    owns_fd_ = false;
  } else {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return errno;
    owns_fd_ = true;
  }
  struct stat status;
  // A descriptor that fstat cannot examine counts as one that may block, so its reads still wait
  // first.
  may_block_ = ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode);
  return 0;
}

ReadResult FileInput::read_bytes(char* buffer, int capacity) {
  if (may_block_) {
    const int ready = wait_readable(fd_);
    if (ready == 0) return {ReadStatus::silent, 0, 0};
    if (ready < 0) {
      error_number_ = errno;
      return {ReadStatus::end_of_input, 0, 0};
    }
  }
  const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(capacity));
  if (n > 0) return {ReadStatus::bytes, static_cast<int>(n), 0};
  if (n < 0) {
    // An interrupted or empty-handed read is not the end; the caller can read again.
    if (errno == EINTR || errno == EAGAIN) return {ReadStatus::silent, 0, 0};
    error_number_ = errno;
  }
  return {ReadStatus::end_of_input, 0, 0};
}

}  // namespace bv
