#pragma once
// Reads a JSON file with python3's own json module, a parser this program
// shares nothing with: the bytes must be UTF-8, the text strict JSON (no raw
// control characters, no NaN, no duplicate member names) with nothing after
// it. Every leaf comes back under its path ("stations[0].name"), so a test can
// state the values it expects:
//   numbers as Python writes them (7, 54.2, -0.5), null, true, false;
//   texts as "text:" and the hex of their Latin-1 bytes (see json_text), so a
//   text holding a character above U+00FF fails the read;
//   objects as "{N}" and arrays as "[N]", N being how many members/elements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace bv::test {

inline constexpr char kJsonProbeScript[] = R"PY(
import json, sys

def unique(pairs):
    seen = {}
    for name, value in pairs:
        if name in seen:
            raise ValueError("duplicate member " + name)
        seen[name] = value
    return seen

def refuse(token):
    raise ValueError("not JSON: " + token)

def walk(path, value):
    if isinstance(value, dict):
        print("%s={%d}" % (path, len(value)))
        for name, member in value.items():
            walk(path + "." + name if path else name, member)
    elif isinstance(value, list):
        print("%s=[%d]" % (path, len(value)))
        for index, element in enumerate(value):
            walk("%s[%d]" % (path, index), element)
    elif isinstance(value, str):
        print("%s=text:%s" % (path, value.encode("latin-1").hex()))
    elif value is None:
        print("%s=null" % path)
    elif value is True or value is False:
        print("%s=%s" % (path, "true" if value else "false"))
    else:
        print("%s=%r" % (path, value))

text = open(sys.argv[1], "rb").read().decode("utf-8")
walk("", json.loads(text, object_pairs_hook=unique, parse_constant=refuse))
)PY";

// The form a text takes in a probe's leaves: its bytes, read as Latin-1.
inline std::string json_text(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "text:";
  for (unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// Debian's own interpreter when there is one: it starts faster than a shim.
inline const char* python_command() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

inline bool python_available() {
  static const bool available =
      std::system((std::string(python_command()) + " -c '' >/dev/null 2>&1").c_str()) == 0;
  return available;
}

struct JsonProbe {
  bool parsed = false;
  std::string errors;                         // python's complaint when not parsed
  std::map<std::string, std::string> leaves;  // path -> value

  // "" for a path that is not there.
  std::string operator[](const std::string& path) const {
    const auto found = leaves.find(path);
    return found == leaves.end() ? "" : found->second;
  }
};

// Runs the probe on the file at path (the script goes beside it).
inline JsonProbe probe_json_file(const std::string& path) {
  JsonProbe probe;
  const std::string script = path + ".probe.py";
  if (std::FILE* file = std::fopen(script.c_str(), "w")) {
    std::fputs(kJsonProbeScript, file);
    std::fclose(file);
  }
  const std::string command = std::string(python_command()) + " '" + script + "' '" + path + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    probe.parsed = pclose(pipe) == 0;
  }
  unlink(script.c_str());
  if (!probe.parsed) {
    probe.errors = output;
    return probe;
  }
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const std::size_t equals = line.find('=');
    probe.leaves[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return probe;
}

}  // namespace bv::test
