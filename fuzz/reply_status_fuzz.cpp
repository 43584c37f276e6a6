// Arbitrary bytes from a collection server through the reply reader, which
// passes over interim replies, keeps the final status line and counts an
// announced body. The first byte sets how the rest is cut into reads (as the
// network might cut it); the same bytes read whole must give the same result.
//
// Afterwards the kept line must be terminated within its array and hold no
// byte that could steer a terminal, an interim status must never stand as the
// final one, and the status code and reason must come from the line itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/http_reply.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "reply_status_fuzz: %s\n", what);
  std::abort();
}

void check(const bv::ReplyReader& reader) {
  const char* line = reader.status_line();
  const std::size_t length = strnlen(line, bv::ReplyReader::kStatusLineCapacity);
  if (length == bv::ReplyReader::kStatusLineCapacity) fail("status line not terminated");
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7f) fail("a control byte kept in the status line");
  }
  const int code = reader.status_code();
  if (code < 0 || code > 999) fail("status code out of range");
  if (reader.status_line_ended() && code >= 100 && code <= 199) fail("an interim reply taken as final");
  int parsed = 0;
  const char* reason = nullptr;
  if (bv::parse_status_line(line, parsed, reason)) {
    if (parsed != code) fail("status code differs from the line's");
    if (reason < line || reason > line + length) fail("reason outside the line");
  } else if (code != 0) {
    fail("a code without a status line");
  }
  if (reader.body_complete() && !reader.status_line_ended()) fail("a body before the status line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const char* reply = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  bv::ReplyReader whole;
  whole.take(reply, length);
  check(whole);

  bv::ReplyReader pieces;
  for (std::size_t at = 0; at < length; at += piece) {
    pieces.take(reply + at, length - at < piece ? length - at : piece);
    check(pieces);
  }
  if (std::strcmp(whole.status_line(), pieces.status_line()) != 0 ||
      whole.status_line_ended() != pieces.status_line_ended() ||
      whole.body_complete() != pieces.body_complete()) {
    fail("the result depends on how the reads fell");
  }
  return 0;
}
