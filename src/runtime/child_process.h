#pragma once
// Another program run beside the loop: started without waiting (posix_spawn),
// in a process group of its own so that a time-out ends what it started too,
// its output into a pipe the loop reads, and ended or reaped without blocking.
// Thin calls on the system; the alert runner decides when.
#include <sys/types.h>

namespace bv {

struct SpawnedChild {
  pid_t pid = -1;
  int output_fd = -1;  // read end of its standard output and error, non-blocking
  int error = 0;       // why it could not be started; 0 when it was
};

// Runs path with argv[0] only and envp, standard input /dev/null; standard
// output and error both into the returned pipe. The signals the program
// catches or ignores are back at their defaults in the child.
SpawnedChild spawn_child(const char* path, char* const envp[]);

// A descriptor that becomes readable when pid ends, or -1 where the kernel
// has no pidfd_open (the caller then asks reap_child on a timer).
int open_process_fd(pid_t pid);

enum class ChildEnd { running, exited, signalled, gone };
struct ChildStatus {
  ChildEnd end = ChildEnd::running;
  int code = 0;  // the exit status or the signal
};
// Reaps pid if it has ended; never waits.
ChildStatus reap_child(pid_t pid);

// SIGKILL to pid's process group (pid leads it).
void kill_child_group(pid_t pid);

// Reads what the pipe holds now into buffer: the count, 0 at its end, -1
// when nothing is there yet.
long read_child_output(int fd, char* buffer, unsigned long capacity);

void close_descriptor(int fd);

// 0 when path names a file this process may execute; otherwise the error.
int check_executable(const char* path);

}  // namespace bv
