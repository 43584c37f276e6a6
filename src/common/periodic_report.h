#pragma once
// Something the loop prints on its own tick, such as the statistics line.

namespace bv {

class PeriodicReport {
 public:
  virtual ~PeriodicReport() = default;
  virtual void print_report() = 0;
};

}  // namespace bv
