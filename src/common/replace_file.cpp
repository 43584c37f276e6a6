#include "common/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bv {

namespace {

constexpr std::size_t kTemporarySuffixLength = 6;  // mkostemp's "XXXXXX"

int write_all(int fd, const char* bytes, std::size_t length) {
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd, bytes + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// The directory that holds path ("." for a bare name, "/" for one at the
// root), opened for reading.
int open_directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char directory[PATH_MAX];
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (length >= sizeof directory) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(directory, path, length);
  directory[length] = '\0';
  return ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// flush is null for a document that need not outlive the machine.
int replace(const char* path, const char* bytes, std::size_t length, FlushToStorage flush) {
  if (path == nullptr) return EINVAL;
  char temp_path[PATH_MAX];
  const int name_length = std::snprintf(temp_path, sizeof temp_path, "%s.XXXXXX", path);
  if (name_length < 0 || static_cast<std::size_t>(name_length) >= sizeof temp_path) {
    return ENAMETOOLONG;
  }
  int directory = -1;
  if (flush != nullptr) {
    directory = open_directory_of(path);
    if (directory < 0) return errno;
  }
  // mkostemp creates with O_EXCL: an existing name, a link included, is never opened.
  const int fd = mkostemp(temp_path, O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (directory >= 0) ::close(directory);
    return error;
  }
  int error = fchmod(fd, 0644) != 0 ? errno : 0;
  if (error == 0) error = write_all(fd, bytes, length);
  // Without this the rename may reach the disk before the contents do, and
  // a power cut then leaves an empty file where the old one stood.
  if (error == 0 && flush != nullptr) error = flush(fd);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp_path, path) != 0) error = errno;
  if (error != 0) unlink(temp_path);
  if (directory >= 0) {
    // The rename is the directory's: until it is flushed too a power cut
    // may bring the old file back.
    if (error == 0) {
      error = flush(directory);
      if (error == EINVAL) error = 0;  // a file system that keeps no directory to flush
    }
    ::close(directory);
  }
  return error;
}

bool is_temporary_suffix(const char* text) {
  std::size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    const unsigned char c = static_cast<unsigned char>(text[length]);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return length == kTemporarySuffixLength;
}

}  // namespace

int flush_to_storage(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

// No flush: readers need only the rename to be atomic, and a document lost
// with a machine that stopped is stale by then anyway.
int replace_file(const char* path, const char* bytes, std::size_t length) {
  return replace(path, bytes, length, nullptr);
}

int replace_file_durably(const char* path, const char* bytes, std::size_t length,
                         FlushToStorage flush) {
  return replace(path, bytes, length, flush != nullptr ? flush : flush_to_storage);
}

int remove_leftover_temporaries(const char* path) {
  if (path == nullptr) return 0;
  const char* slash = std::strrchr(path, '/');
  const char* own_name = slash == nullptr ? path : slash + 1;
  const std::size_t own_length = std::strlen(own_name);
  if (own_length == 0) return 0;
  const int directory = open_directory_of(path);
  if (directory < 0) return 0;
  DIR* entries = fdopendir(directory);
  if (entries == nullptr) {
    ::close(directory);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, own_name, own_length) != 0 || name[own_length] != '.' ||
        !is_temporary_suffix(name + own_length + 1)) {
      continue;
    }
    struct stat info {};
    if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
    // unlinkat removes the name itself, never what a link there leads to.
    if (unlinkat(directory, name, 0) == 0) ++removed;
  }
  closedir(entries);
  return removed;
}

}  // namespace bv
