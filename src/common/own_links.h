#pragma once
// Following the links an operator made to a file the program keeps (a state
// file moved to another disk), and no one else's.
#include <string>

namespace bv {

// Where path leads when it is a link of this process's user or of root's:
// the link's target, through further such links, in resolved. Anything else
// at path (a file, nothing, a path that cannot be looked at) leaves path
// itself. Returns 0, or EPERM for a link of another user's, which is never
// followed: in a directory others can write it may lead anywhere. ELOOP past
// 16 links, ENAMETOOLONG past PATH_MAX, or what reading a link gave.
int resolve_own_links(const char* path, std::string& resolved);

}  // namespace bv
