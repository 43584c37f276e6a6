/*
 * Backs the stream with a temporary file, so that what was written can be read back.
 */
#include "support/captured_output.h"

namespace bv::test {

CapturedOutput::CapturedOutput() : file_(std::tmpfile()) {}

CapturedOutput::~CapturedOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string CapturedOutput::text() {
  std::fflush(file_);
  const long end = std::ftell(file_);
  std::string result(static_cast<std::size_t>(end), '\0');
  std::rewind(file_);
  const std::size_t got = std::fread(result.data(), 1, result.size(), file_);
  result.resize(got);
  // C requires a reposition between this read and the next write to the stream.
  std::fseek(file_, 0, SEEK_END);
  return result;
}

void CapturedOutput::clear() {
  std::fclose(file_);
  file_ = std::tmpfile();
}

}  // namespace bv::test
