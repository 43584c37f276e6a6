#pragma once
// What the process needs of its surroundings before anything is opened.

namespace bv {

// Descriptors 0, 1 and 2 that a launcher left closed are opened on /dev/null,
// so no input, socket or file the program opens later takes their place (and
// the console's lines cannot land in an upload connection). SIGPIPE is
// ignored: a console pipe whose reader has gone must not end the station; the
// failed write is simply lost.
void prepare_process();

// SIGTERM and SIGINT from now on only mark that the program is to stop (so a
// read they interrupt returns), for the loop to save what it must first.
void catch_stop_signals();
// The stop signal caught, or 0.
int stop_signal_caught();
// Ends the program as signal would have ended it had it not been caught.
[[noreturn]] void end_by_signal(int signal);

// Whether fd is the stream the journal gave the service: JOURNAL_STREAM holds
// its device and inode numbers as "DEV:INODE" (null when not set).
bool is_journal_stream(const char* journal_stream, int fd);

// The same from the environment.
bool error_stream_is_journal(int fd);

}  // namespace bv
