#include <cstdio>

#include "runtime/station.h"

int main(int argc, char** argv) {
  // Line by line whatever standard output is: a pipe or a log file sees each
  // line as soon as it is complete.
  static char stdout_buffer[BUFSIZ];
  std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
  return bv::run_station(argc, argv);
}
