#pragma once
// A file or standard input, chosen with "--input=FILE" or "--input=-".
#include "input/byte_source.h"

namespace bv {

// A file read from start to end as fast as it will go, or standard input.
class FileInput final : public ByteSource {
 public:
  FileInput() = default;
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  // Opens path for reading; "-" is standard input. 0, or the error number.
  int open(const char* path);
  // end_of_input at the end, and after a failed read (see error_number()).
  ReadResult read_bytes(char* buffer, int capacity) override;
  // The errno of the read that ended the input early, 0 if none did.
  int error_number() const { return error_number_; }
  int wait_fd() const override { return fd_; }
  // A regular file is read in large pieces: one system call, and one flush of
  // the console lines, per 64 of the port's reads.
  int largest_read() const override { return may_block_ ? 0 : kLargestRead; }

 private:
  int fd_ = -1;
  bool owns_fd_ = false;
  // A regular file never makes a read wait; a pipe or a terminal may.
  bool may_block_ = false;
  int error_number_ = 0;
};

}  // namespace bv
