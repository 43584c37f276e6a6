#include "runtime/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace bv {

SpawnedChild spawn_child(const char* path, char* const envp[]) {
  SpawnedChild child;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    child.error = errno;
    return child;
  }
  // The child's end blocks as a pipe usually does.
  ::fcntl(pipe_fds[1], F_SETFL, 0);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  char* const argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, path, &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    child.error = error;
    return child;
  }
  child.pid = pid;
  child.output_fd = pipe_fds[0];
  return child;
}

int open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

ChildStatus reap_child(pid_t pid) {
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return {};
  if (reaped < 0) return {ChildEnd::gone, 0};
  if (WIFSIGNALED(status)) return {ChildEnd::signalled, WTERMSIG(status)};
  return {ChildEnd::exited, WEXITSTATUS(status)};
}

void kill_child_group(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

long read_child_output(int fd, char* buffer, unsigned long capacity) {
  ssize_t count;
  do {
    count = ::read(fd, buffer, capacity);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && errno != EAGAIN) return 0;  // a broken pipe reads as its end
  return count;
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

int check_executable(const char* path) {
  struct stat info;
  if (::stat(path, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return ::access(path, X_OK) == 0 ? 0 : errno;
}

}  // namespace bv
