#include <cstdio>

#include "runtime/process_setup.h"
#include "runtime/station.h"

int main(int argc, char** argv) {
  bv::prepare_process();
  // Fully buffered whatever standard output is: the main loop flushes it after
  // the bytes of every read have been fed (and the upload cycle before it waits
  // on the network), so a pipe or a log file still sees each line as soon as
  // the read that produced it is done, at one write per read rather than one
  // per line.
  static char stdout_buffer[BUFSIZ];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  return bv::run_station(argc, argv);
}
