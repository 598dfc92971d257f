// The hardware monitor's WMI namespace.
#include "metrics/cputemp.hpp"
#include "platform/win/wmi.hpp"

namespace vantiro {

// Cells are read by position, so the column list must keep the order Name, SensorType, Value. A
// row lacking a cell is kept, with empty text or 0 in its place.
Result<std::vector<lhmSensor>> queryLHMSensors() {
  auto Rows = win::wmiQuery(L"root\\LibreHardwareMonitor", L"SELECT Name, SensorType, Value FROM Sensor",
                            {L"Name", L"SensorType", L"Value"});
  if (!Rows) return fail(Rows.error().Message);
  std::vector<lhmSensor> Out;
  for (const win::WmiRow& R : *Rows)
    Out.push_back(
        {R[0].Text.value_or(""), R[1].Text.value_or(""), static_cast<float>(R[2].Number.value_or(0))});
  return Out;
}

}  // namespace vantiro
