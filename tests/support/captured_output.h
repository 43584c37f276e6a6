#pragma once
// A FILE* whose contents a test can read back: stands in for stdout or stderr.
#include <cstdio>
#include <string>

namespace bv::test {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::FILE* file() { return file_; }
  // Everything written so far.
  std::string text();
  // Forgets everything written so far.
  void clear();

 private:
  std::FILE* file_;
};

}  // namespace bv::test
