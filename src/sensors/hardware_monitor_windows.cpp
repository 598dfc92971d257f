// User-mode code cannot read the processor's thermal registers; that needs a
// kernel driver this build does not carry. Until a driver-backed backend is
// dropped in here, the monitor opens with no hardware and says so.
#include "sensors/hardware_monitor.hpp"

namespace vantiro::sensors {
namespace {

class NoBackendComputer : public Computer {
 public:
  Status open() override { return ok(); }
  void close() override {}
  std::vector<Hardware*> hardware() override { return {}; }
  bool hasHardwareBackend() const override { return false; }
};

}  // namespace

std::unique_ptr<Computer> makeComputer(const MonitorGroups&, const BackendOptions&) {
  return std::make_unique<NoBackendComputer>();
}

}  // namespace vantiro::sensors
