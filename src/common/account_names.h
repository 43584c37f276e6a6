#pragma once
// The names of a user and a group by number, read from /etc/passwd and
// /etc/group themselves rather than through the C library's name services,
// which a statically linked program cannot load. Accounts kept only in a
// directory service are not found; callers then say less.
#include <sys/types.h>

#include <cstddef>

namespace bv {

// Copies the name of the account whose number (the third field) is id, from
// a file of passwd or group lines, into out: false when there is none, the
// file cannot be read, or the name does not fit.
bool account_name(const char* file, unsigned long id, char* out, std::size_t capacity);

inline bool user_name(uid_t uid, char* out, std::size_t capacity) {
  return account_name("/etc/passwd", uid, out, capacity);
}
inline bool group_name(gid_t gid, char* out, std::size_t capacity) {
  return account_name("/etc/group", gid, out, capacity);
}

}  // namespace bv
