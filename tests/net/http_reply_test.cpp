/*
 * Tests ReplyReader, which is handed the bytes of an HTTP reply as they arrive and reports the
 * final status line, whether that line has ended, and whether a body of announced length is all
 * there. A table of replies goes through expect_reading, which feeds each one to two readers and
 * expects the same result. The last test follows the status code through one reader across two
 * calls, since state is kept between them.
 */
#include "net/http_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

// The text and its end are separate because an unfinished status line can already be read, as the
// "503 Busy" case shows.
struct Reading {
  std::string status_line;
  bool line_ended;
  bool body_complete;
};

// The reply fed whole, and fed a byte at a time: the reader must not care
// how the reads fall.
void expect_reading(const std::string& reply, const Reading& expected) {
  ReplyReader whole;
  whole.take(reply.data(), reply.size());
  ReplyReader bytewise;
  // Single bytes put a break at every possible place, even between a carriage return and its line
  // feed.
  for (char c : reply) bytewise.take(&c, 1);
  for (const ReplyReader* reader : {&whole, &bytewise}) {
    EXPECT_EQ(reader->status_line(), expected.status_line);
    EXPECT_EQ(reader->status_line_ended(), expected.line_ended);
    EXPECT_EQ(reader->body_complete(), expected.body_complete);
  }
}

TEST(ReplyReader, FinalStatusLineAndTheEndOfAnAnnouncedBody) {
  const struct {
    const char* what;
    std::string reply;
    Reading expected;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\n\r\n", {"HTTP/1.1 200 OK", true, false}},
      {"interim replies passed over",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       {"HTTP/1.1 201 Created", true, true}},
      {"interim reply only, the final one still to come", "HTTP/1.1 100 Continue\r\n\r\n",
       {"", false, false}},
      {"body still arriving", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345",
       {"HTTP/1.1 200 OK", true, false}},
      {"empty body", "HTTP/1.0 204 No Content\r\ncontent-LENGTH:  0 \r\n\r\n",
       {"HTTP/1.0 204 No Content", true, true}},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", {"HTTP/1.1 200 OK", true, true}},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx",
       {"HTTP/1.1 200 OK", true, false}},
      {"a header named alike", "HTTP/1.1 200 OK\r\nContent-Length-Extra: 0\r\n\r\n",
       {"HTTP/1.1 200 OK", true, false}},
      {"a very long header before the length",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'a') + "\r\nContent-Length: 0\r\n\r\n",
       {"HTTP/1.1 200 OK", true, true}},
      {"length given in the body is no header", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 0\r\n",
       {"HTTP/1.1 200 OK", true, false}},
      {"status line without its end", "HTTP/1.1 503 Busy", {"HTTP/1.1 503 Busy", false, false}},
      {"a status line of terminal controls",
       "HTTP/1.1 500 \x1b]0;owned\x07\x1b[2J\x7f!\r\n\r\n",
       {"HTTP/1.1 500 ?]0;owned??[2J?!", true, false}},
      {"garbage", "<html>hello</html>\n", {"<html>hello</html>", true, false}},
      {"a long line is cut", std::string(300, 'x') + "\r\n", {std::string(127, 'x'), true, false}},
  };
  // In these cases a body counts as complete once a numeric Content-Length is met: 5 bytes of 10
  // are not enough, while a length of 0 is met at the blank line. Control characters in the status
  // line become question marks, and 300 characters are cut to 127 with the line still ending
  // properly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_reading(c.reply, c.expected);
  }
}

TEST(ReplyReader, StatusCode) {
  ReplyReader reader;
  EXPECT_EQ(reader.status_code(), 0);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  reader.take(interim.data(), interim.size());
  // An interim reply leaves the code at 0, the same as before any input.
  EXPECT_EQ(reader.status_code(), 0);
  // There is no blank line yet: the code is known once the status line ends.
  const std::string final_reply = "HTTP/1.1 404 Not Found\r\n";
  reader.take(final_reply.data(), final_reply.size());
  EXPECT_EQ(reader.status_code(), 404);
}

}  // namespace
}  // namespace bv
