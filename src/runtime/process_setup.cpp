/*
 * Readies the process around the station: its standard descriptors, the way stop signals reach the
 * main loop, and whether a stream belongs to the journal. A caught signal travels only through
 * stop_signal, which the handler sets and stop_signal_caught reads; end_by_signal then ends the
 * process with it.
 */
#include "runtime/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace bv {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // open takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

namespace {
volatile sig_atomic_t stop_signal = 0;
void mark_stop(int signal) { stop_signal = signal; }
}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = mark_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read or poll in progress returns
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

int stop_signal_caught() { return stop_signal; }

void end_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  // The default action is back before the signal is unblocked, so one already pending ends the
  // process instead of being marked again.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal's default action ends the process
}

bool is_journal_stream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  // A third conversion means trailing text: "8:1234" gives 2 and goes on, while "8:1234x" gives 3
  // and "8" gives 1, and both are refused.
  if (std::sscanf(journal_stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

bool error_stream_is_journal(int fd) { return is_journal_stream(std::getenv("JOURNAL_STREAM"), fd); }

}  // namespace bv
