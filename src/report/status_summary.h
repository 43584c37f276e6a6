#pragma once
// "--status[=PATH]": the status file a running station keeps, read back and
// told in a few lines with a verdict, for the operator at a shell. Only the
// members it knows are read; a member that is absent or of another type is
// taken as not known, and members it does not know are passed over.
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "common/exit_status.h"

namespace bv {

// Where the service keeps its status file: the default of "--status".
inline constexpr char kServiceStatusFile[] = "/run/bvuploader/status.json";


// Prints the summary of the document text[0, length) at wall-clock time now
// to out and returns the exit status. The summary shows what the station
// judged ("health": a line per part with its level and reason, then the
// verdict) and judges nothing itself: healthy (0) for a verdict "ok",
// "starting" or "warn", unhealthy (1) for "bad"; unknown (3) for a document
// past its expiry (every part then unknown since it was written) or one
// without a health.
int summarize_status(const char* text, std::size_t length, const char* path, std::time_t now,
                     std::FILE* out);

// Far more than any status document takes; a longer file is not one.
inline constexpr std::size_t kLargestStatusDocument = 8 * 1024 * 1024;

// Reads the file at path and summarizes it; a file that cannot be read is
// reported with its reason and gives kStatusUnknown.
int show_status(const char* path, std::time_t now, std::FILE* out);

}  // namespace bv
