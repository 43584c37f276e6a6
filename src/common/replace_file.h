#pragma once
// Replacing a file the daemon publishes (status, history, metrics, state) so
// that a reader finds either the previous contents or the new, never a part.
#include <cstddef>

namespace bv {

// Writes length bytes to a new file beside path and renames it over path.
// The temporary file gets a unique name (path, '.', six letters or digits)
// and is created exclusively: nothing another user left in the directory (a
// link, a FIFO, a file of their own) is opened, followed or truncated, and
// the call never blocks on one. The result has mode 0644. Returns 0, or an
// errno value (ENAMETOOLONG when the temporary name would not fit PATH_MAX,
// EINVAL for a null path); on a failure path is left as it was and nothing
// is left beside it.
int replace_file(const char* path, const char* bytes, std::size_t length);

// Flushes an open file or directory to its storage (fsync): 0 or an errno value.
using FlushToStorage = int (*)(int fd);
int flush_to_storage(int fd);

// The same, and what it wrote survives a power cut once it returns 0: the
// new file is flushed before the rename and the directory after it. A failed
// flush of the file leaves path as it was; a failed flush of the directory
// is returned after the rename, path then holding the new contents. A file
// system that cannot flush a directory (EINVAL) is taken as it is.
int replace_file_durably(const char* path, const char* bytes, std::size_t length,
                         FlushToStorage flush = flush_to_storage);

// Removes what an earlier run's replace_file left beside path when it was
// stopped between writing and renaming: regular files of this process's
// user whose name is path's own, '.' and six letters or digits. Links and
// anything else are left alone. Returns how many it removed.
int remove_leftover_temporaries(const char* path);

}  // namespace bv
