#include "common/account_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bv {

bool account_name(const char* file, unsigned long id, char* out, std::size_t capacity) {
  std::FILE* accounts = std::fopen(file, "re");
  if (accounts == nullptr) return false;
  bool found = false;
  char line[1024];
  while (!found && std::fgets(line, sizeof line, accounts) != nullptr) {
    // name:password:number:...
    const char* name_end = std::strchr(line, ':');
    if (name_end == nullptr || name_end == line) continue;
    const char* number = std::strchr(name_end + 1, ':');
    if (number == nullptr || number[1] < '0' || number[1] > '9') continue;
    char* number_end = nullptr;
    const unsigned long value = std::strtoul(number + 1, &number_end, 10);
    if (*number_end != ':' || value != id) continue;
    const std::size_t length = static_cast<std::size_t>(name_end - line);
    if (length >= capacity) break;
    std::memcpy(out, line, length);
    out[length] = '\0';
    found = true;
  }
  std::fclose(accounts);
  return found;
}

}  // namespace bv
