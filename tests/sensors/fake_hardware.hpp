// An in-memory hardware monitor for the sensor-choice and helper tests.
#pragma once

#include <memory>
#include <vector>

#include "sensors/hardware_monitor.hpp"

namespace vantiro::sensors::testutil {

// A hardware item whose sensors a test sets by hand and whose refreshes it can count. It owns its
// children through Sub, which nests to any depth.
class FakeHardware : public Hardware {
 public:
  FakeHardware(HardwareType T, std::vector<Sensor> S) : Type_(T), Sensors_(std::move(S)) {}
  HardwareType hardwareType() const override { return Type_; }
  // Counts the call and leaves the values alone; a test changes readings through mutableSensors().
  void update() override { ++Updates; }
  std::vector<Hardware*> subHardware() override {
    std::vector<Hardware*> Out;
    // The pointers are borrowed and stay valid only while Sub keeps the items.
    for (auto& H : Sub) Out.push_back(H.get());
    return Out;
  }
  const std::vector<Sensor>& sensors() const override { return Sensors_; }
  std::vector<Sensor>& mutableSensors() { return Sensors_; }

  std::vector<std::unique_ptr<FakeHardware>> Sub;
  int Updates = 0;

 private:
  HardwareType Type_;
  std::vector<Sensor> Sensors_;
};

class FakeComputer : public Computer {
 public:
  Status open() override {
    // Set before the outcome is chosen, so a failed open is recorded as well.
    Opened = true;
    return OpenFails ? fail("no driver") : ok();
  }
  void close() override { Closed = true; }
  std::vector<Hardware*> hardware() override {
    std::vector<Hardware*> Out;
    for (auto& H : Items) Out.push_back(H.get());
    return Out;
  }
  bool hasHardwareBackend() const override { return HasBackend; }

  // The reference stays valid after later calls: Items holds pointers, so growing the vector does
  // not move the hardware objects.
  FakeHardware& add(HardwareType T, std::vector<Sensor> S) {
    Items.push_back(std::make_unique<FakeHardware>(T, std::move(S)));
    return *Items.back();
  }

  std::vector<std::unique_ptr<FakeHardware>> Items;
  bool OpenFails = false, Opened = false, Closed = false, HasBackend = true;
};

inline Sensor temp(const char* Name, float V) {
  return Sensor{SensorType::Temperature, std::string(Name), V};
}

// Differs from temp() by the last field, which marks the reading as a thermal zone, not a chip
// sensor.
inline Sensor zone(const char* Name, float V) {
  return Sensor{SensorType::Temperature, std::string(Name), V, true};
}

}  // namespace vantiro::sensors::testutil
