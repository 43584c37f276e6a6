/*
 * Feeds text holding control bytes through the console's error, warning and notice printers and
 * compares the complete line each leaves in a captured error stream. A table pairs each printer
 * with its inputs and expected line, and a last check prints an errno value through the same
 * console.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/captured_output.h"

namespace bv {
namespace {

// Whatever a line carries from outside cannot clear, retitle or move about
// the operator's terminal; the program's own prefix is left as it is.
TEST(ConsoleLines, ControlBytesFromOutsideArePrintedAsQuestionMarks) {
  test::CapturedOutput out;
  test::CapturedOutput err;
  Console console;
  console.out = out.file();
  console.err = err.file();
  console.error_prefix = "<3>";
  console.warning_prefix = "<4>";
  // Long enough to show that a line of more than 1500 bytes comes out whole.
  const std::string long_text(1500, 'n');

  const struct {
    const char* what;
    void (*print)(const Console&, const char*, const char*);
    const char* text;
    const char* reason;
    std::string line;
  } cases[] = {
      {"error", [](const Console& c, const char* t, const char* r) { c.report_reason(t, r); },
       "upload rejected ", "HTTP 500 \x1b]0;owned\x07\x1b[2J\r\x7f", 
       "<3>upload rejected : HTTP 500 ?]0;owned??[2J??\n"},
      {"warning", [](const Console& c, const char* t, const char* r) { c.warn(t, r); },
       "tcp://a\nb:1", "\tx", "<4>tcp://a?b:1: ?x\n"},
      {"notice", [](const Console& c, const char* t, const char* r) { c.notice(t, r); },
       "feed", "back\b\b\b\bgone", "feed: back????gone\n"},
      {"long and plain", [](const Console& c, const char* t, const char* r) { c.notice(t, r); },
       long_text.c_str(), "\xc3\xa9t\xc3\xa9", long_text + ": \xc3\xa9t\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream is fetched again after each clear, so the console writes to the one the capture
    // holds now.
    err.clear();
    console.err = err.file();
    c.print(console, c.text, c.reason);
    EXPECT_EQ(err.text(), c.line);
  }
  err.clear();
  console.err = err.file();
  console.report_errno("device ", ENOENT);
  EXPECT_EQ(err.text(), "<3>device : " + std::string(std::strerror(ENOENT)) + "\n");
}

}  // namespace
}  // namespace bv
