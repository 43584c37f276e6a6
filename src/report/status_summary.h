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


// A station that has had no valid sentence for this long is not receiving,
// as the receiver warnings of "--log" count it.
inline constexpr std::time_t kReceivingWithinSeconds = 600;
// The first upload cycle falls due a minute after start; one not ended by
// then (plus the longest time-out) is overdue.
inline constexpr std::time_t kFirstUploadWithinSeconds = 120;

// Prints the summary of the document text[0, length) at wall-clock time now
// to out and returns the exit status: healthy when the input is receiving
// and the last upload cycle did not fail (nor has the first one come late),
// and every forwarding destination is up.
int summarize_status(const char* text, std::size_t length, const char* path, std::time_t now,
                     std::FILE* out);

// Far more than any status document takes; a longer file is not one.
inline constexpr std::size_t kLargestStatusDocument = 8 * 1024 * 1024;

// Reads the file at path and summarizes it; a file that cannot be read is
// reported with its reason and gives kStatusUnknown.
int show_status(const char* path, std::time_t now, std::FILE* out);

}  // namespace bv
