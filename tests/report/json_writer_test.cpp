#include "report/json_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/json_probe.h"

namespace bv::test {
namespace {

std::string text_of(const JsonWriter& json) { return std::string(json.data(), json.size()); }

// One string value written alone.
std::string written_string(const std::string& bytes) {
  char buffer[1024];
  JsonWriter json(buffer, sizeof buffer);
  json.string(bytes.data(), bytes.size());
  EXPECT_TRUE(json.complete());
  return text_of(json);
}

TEST(JsonWriter, EscapesEveryByteOutsidePrintableAscii) {
  const struct {
    std::string bytes;
    std::string written;
  } cases[] = {
      {"BLUE STAR 7", "\"BLUE STAR 7\""},
      {"A\"B", R"("A\"B")"},
      {"A\\B", R"("A\\B")"},
      {"/<>'@?", "\"/<>'@?\""},
      {std::string("A\0B", 3), R"("A\u0000B")"},
      {"\x01\x1f\n\t", R"("\u0001\u001f\u000a\u0009")"},
      {"\x7f", R"("\u007f")"},
      {"\x80\xe9\xff", R"("\u0080\u00e9\u00ff")"},
      // A valid UTF-8 sequence is still bytes of unknown origin: escaped byte by byte.
      {"\xc3\xa9", R"("\u00c3\u00a9")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, written_string(c.bytes)) << c.written;
}

// Every byte value survives the trip through an independent parser as the
// character of the same number, and the text is valid UTF-8 JSON.
TEST(JsonWriter, AnyBytesReadBackByPythonAsLatin1) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  std::string all_bytes;
  for (int byte = 255; byte >= 0; --byte) all_bytes += static_cast<char>(byte);
  char buffer[2048];
  JsonWriter json(buffer, sizeof buffer);
  json.begin_object();
  json.key("all");
  json.string(all_bytes.data(), all_bytes.size());
  json.key("quote_backslash");
  json.string("\"\\\"\\");
  json.end_object();
  ASSERT_TRUE(json.complete());

  char directory[] = "/tmp/bv_json_writer_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string path = std::string(directory) + "/doc.json";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  std::fwrite(json.data(), 1, json.size(), file);
  std::fclose(file);
  const JsonProbe probe = probe_json_file(path);
  unlink(path.c_str());
  rmdir(directory);

  ASSERT_TRUE(probe.parsed) << probe.errors;
  EXPECT_EQ(json_text(all_bytes), probe["all"]);
  EXPECT_EQ(json_text("\"\\\"\\"), probe["quote_backslash"]);
}

TEST(JsonWriter, DecimalsAreExact) {
  const struct {
    std::int64_t value;
    int decimals;
    const char* written;
  } cases[] = {
      {-5432100, 5, "-54.32100"},  {5, 1, "0.5"},   {-5, 1, "-0.5"},
      {1022, 1, "102.2"},          {0, 1, "0.0"},   {18000000, 5, "180.00000"},
      {-9000000, 5, "-90.00000"},  {359, 0, "359"}, {-7, 0, "-7"},
      {INT64_MIN, 0, "-9223372036854775808"},
      {INT64_MIN, 18, "-9.223372036854775808"},
      {INT64_MAX, 3, "9223372036854775.807"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    JsonWriter json(buffer, sizeof buffer);
    json.decimal(c.value, c.decimals);
    EXPECT_TRUE(json.complete());
    EXPECT_EQ(c.written, text_of(json)) << c.value << " / 10^" << c.decimals;
  }
}

TEST(JsonWriter, IntegersAtTheirLimits) {
  char buffer[128];
  JsonWriter json(buffer, sizeof buffer);
  json.begin_array();
  json.integer(INT64_MIN);
  json.integer(INT64_MAX);
  json.integer(0);
  json.unsigned_integer(UINT64_MAX);
  json.end_array();
  ASSERT_TRUE(json.complete());
  EXPECT_EQ("[-9223372036854775808,9223372036854775807,0,18446744073709551615]", text_of(json));
}

TEST(JsonWriter, CommasAndNesting) {
  char buffer[256];
  JsonWriter json(buffer, sizeof buffer);
  json.begin_object();
  json.line_break();
  json.key("a");
  json.begin_array();
  json.end_array();
  json.key("b");
  json.begin_object();
  json.end_object();
  json.key("c");
  json.begin_array();
  json.null();
  json.line_break();
  json.begin_object();
  json.key("d");
  json.string(nullptr);
  json.key("e");
  json.string("x");
  json.end_object();
  json.integer(1);
  json.line_break();
  json.end_array();
  json.end_object();
  json.line_break();
  ASSERT_TRUE(json.complete());
  EXPECT_EQ("{\n\"a\":[],\"b\":{},\"c\":[null,\n{\"d\":null,\"e\":\"x\"},1\n]}\n",
            text_of(json));
}

// Calls that cannot make JSON are marked, never written as if they could.
TEST(JsonWriter, MisuseIsMarked) {
  const struct {
    const char* what;
    void (*calls)(JsonWriter&);
  } cases[] = {
      {"value without a name in an object",
       [](JsonWriter& j) {
         j.begin_object();
         j.integer(1);
         j.end_object();
       }},
      {"name in an array",
       [](JsonWriter& j) {
         j.begin_array();
         j.key("a");
       }},
      {"name without a value",
       [](JsonWriter& j) {
         j.begin_object();
         j.key("a");
         j.end_object();
       }},
      {"two names in a row",
       [](JsonWriter& j) {
         j.begin_object();
         j.key("a");
         j.key("b");
       }},
      {"closing the wrong kind",
       [](JsonWriter& j) {
         j.begin_array();
         j.end_object();
       }},
      {"closing with nothing open", [](JsonWriter& j) { j.end_array(); }},
      {"two values at the top",
       [](JsonWriter& j) {
         j.null();
         j.null();
       }},
      {"nesting too deep",
       [](JsonWriter& j) {
         for (int i = 0; i <= kJsonMaxDepth; ++i) j.begin_array();
       }},
      {"decimals beyond 18", [](JsonWriter& j) { j.decimal(1, 19); }},
  };
  for (const auto& c : cases) {
    char buffer[256];
    JsonWriter json(buffer, sizeof buffer);
    c.calls(json);
    EXPECT_TRUE(json.overflowed()) << c.what;
    EXPECT_FALSE(json.complete()) << c.what;
  }
  char buffer[64];
  JsonWriter open(buffer, sizeof buffer);
  open.begin_array();
  EXPECT_FALSE(open.overflowed());
  EXPECT_FALSE(open.complete()) << "an array left open";
}

// A document cut short at any capacity is marked, and nothing lands beyond
// the capacity given.
TEST(JsonWriter, TooSmallABufferAtEverySize) {
  const auto write = [](JsonWriter& json) {
    json.begin_object();
    json.key("name");
    json.string("A\x01\"");
    json.key("at");
    json.decimal(-5432100, 5);
    json.key("n");
    json.unsigned_integer(UINT64_MAX);
    json.end_object();
  };
  char full[256];
  JsonWriter whole(full, sizeof full);
  write(whole);
  ASSERT_TRUE(whole.complete());
  for (std::size_t capacity = 0; capacity < whole.size(); ++capacity) {
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    JsonWriter json(buffer, capacity);
    write(json);
    EXPECT_TRUE(json.overflowed()) << capacity;
    EXPECT_FALSE(json.complete()) << capacity;
    EXPECT_LE(json.size(), capacity);
    for (std::size_t i = capacity; i < sizeof buffer; ++i) {
      ASSERT_EQ('#', buffer[i]) << "written past a capacity of " << capacity;
    }
  }
  char exact[256];
  JsonWriter fits(exact, whole.size());
  write(fits);
  EXPECT_TRUE(fits.complete());
  EXPECT_EQ(text_of(whole), text_of(fits));
}

}  // namespace
}  // namespace bv::test
