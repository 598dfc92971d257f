// The thermal zones of Windows: the performance counters through PDH and the
// firmware's zones through WMI. Both fail soft: a missing counter set (as
// under Wine) or namespace lists nothing.
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <map>

#include "platform/win/wide.hpp"
#include "platform/win/wmi.hpp"
#include "sensors/thermal_zones.hpp"

namespace vantiro::sensors {
namespace {

// Owns one PDH query. Closing the query also frees the counters added to it, so their handles need
// no cleanup of their own but are good only while the query lives. Copying is deleted because two
// owners would close the same handle twice.
class PdhQuery {
 public:
  PdhQuery() {
    if (::PdhOpenQueryW(nullptr, 0, &Q_) != ERROR_SUCCESS) Q_ = nullptr;
  }
  PdhQuery(const PdhQuery&) = delete;
  PdhQuery& operator=(const PdhQuery&) = delete;
  ~PdhQuery() {
    if (Q_) ::PdhCloseQuery(Q_);
  }
  PDH_HQUERY get() const { return Q_; }

 private:
  PDH_HQUERY Q_ = nullptr;
};

// Instance name to raw value, for the instances whose value is valid; nullopt
// when the array cannot be had at all.
std::optional<std::map<std::wstring, std::optional<double>>> rawArray(PDH_HCOUNTER Counter) {
  DWORD Size = 0, Count = 0;
  // With a null buffer this call only reports the size needed, so PDH_MORE_DATA is the answer that
  // leads on to the real read.
  PDH_STATUS S = ::PdhGetRawCounterArrayW(Counter, &Size, &Count, nullptr);
  std::map<std::wstring, std::optional<double>> Out;
  // No data and no instances mean that there is nothing to list, which is an empty map and not a
  // failure.
  if (S == static_cast<PDH_STATUS>(PDH_NO_DATA) || S == static_cast<PDH_STATUS>(PDH_CSTATUS_NO_INSTANCE))
    return Out;
  if (S != static_cast<PDH_STATUS>(PDH_MORE_DATA))
    return S == ERROR_SUCCESS ? std::optional(Out) : std::nullopt;
  // Size counts bytes, not items: the instance names lie in the same buffer behind the item array.
  // The szName pointers therefore die with Buf, and the map keeps copies.
  std::vector<unsigned char> Buf(Size);
  auto* Items = reinterpret_cast<PDH_RAW_COUNTER_ITEM_W*>(Buf.data());
  if (::PdhGetRawCounterArrayW(Counter, &Size, &Count, Items) != ERROR_SUCCESS) return std::nullopt;
  for (DWORD I = 0; I < Count; ++I) {
    if (!Items[I].szName) continue;
    DWORD St = Items[I].RawValue.CStatus;
    bool Valid = St == PDH_CSTATUS_VALID_DATA || St == PDH_CSTATUS_NEW_DATA;
    // An instance with a bad status keeps its key with an empty value, so the zone is still
    // listed.
    Out[Items[I].szName] =
        Valid ? std::optional<double>(static_cast<double>(Items[I].RawValue.FirstValue)) : std::nullopt;
  }
  return Out;
}

class SystemThermalZoneSource : public ThermalZoneSource {
 public:
  ZoneSourceRead readCounters() override {
    PdhQuery Q;
    // An empty ZoneSourceRead means Failed, its default, both here and in the returns below.
    if (!Q.get()) return {};
    PDH_HCOUNTER Precise = nullptr, Coarse = nullptr;
    // The English variant finds the counters whatever the display language of Windows is. Either
    // one of the two is enough to go on.
    bool HavePrecise =
        ::PdhAddEnglishCounterW(Q.get(), L"\\Thermal Zone Information(*)\\High Precision Temperature", 0,
                                &Precise) == ERROR_SUCCESS;
    bool HaveCoarse = ::PdhAddEnglishCounterW(Q.get(), L"\\Thermal Zone Information(*)\\Temperature", 0,
                                              &Coarse) == ERROR_SUCCESS;
    if (!HavePrecise && !HaveCoarse) return {};
    PDH_STATUS S = ::PdhCollectQueryData(Q.get());
    if (S == static_cast<PDH_STATUS>(PDH_NO_DATA)) return {ZoneListing::Listed, {}};
    if (S != ERROR_SUCCESS) return {};
    std::map<std::wstring, std::optional<double>> Fine, Whole;
    if (HavePrecise) {
      if (auto A = rawArray(Precise)) Fine = std::move(*A);
    }
    if (HaveCoarse) {
      auto A = rawArray(Coarse);
      // Without the coarse array the read fails only if the precise counter could not be added
      // either.
      if (!A && !HavePrecise) return {};
      if (A) Whole = std::move(*A);
    }
    ZoneSourceRead Out{ZoneListing::Listed, {}};
    for (const auto& [Name, V] : Fine) {
      // A firmware without the finer value may publish it as 0.
      if (V && *V > 0) {
        Out.Zones.push_back({win::narrow(Name), V, ZoneUnit::TenthsKelvin});
      } else {
        // For example, 3012 in Fine is passed on as tenths of a kelvin, while 0 in Fine with 301
        // in Whole becomes 301 kelvin. With no entry in Whole the zone stays listed without a
        // value.
        auto W = Whole.find(Name);
        Out.Zones.push_back(
            {win::narrow(Name), W == Whole.end() ? std::nullopt : W->second, ZoneUnit::Kelvin});
      }
    }
    // Zones known to the coarse counter alone come last, so no name is listed twice.
    for (const auto& [Name, V] : Whole)
      if (!Fine.count(Name)) Out.Zones.push_back({win::narrow(Name), V, ZoneUnit::Kelvin});
    return Out;
  }

  ZoneSourceRead readFirmware() override {
    auto Rows = win::wmiQuery(L"root\\WMI",
                              L"SELECT InstanceName, CurrentTemperature FROM MSAcpi_ThermalZoneTemperature",
                              {L"InstanceName", L"CurrentTemperature"});
    // A refusal is kept apart from other failures because elevationCouldAddZone depends on the
    // difference.
    if (!Rows)
      return {win::wmiAccessDenied(Rows.error().Code) ? ZoneListing::Denied : ZoneListing::Failed, {}};
    ZoneSourceRead Out{ZoneListing::Listed, {}};
    for (const win::WmiRow& R : *Rows) {
      // The columns come in the order requested above: 0 is the name, 1 the temperature.
      if (!R[0].Text) continue;
      Out.Zones.push_back({*R[0].Text, R[1].Number, ZoneUnit::TenthsKelvin});
    }
    return Out;
  }
};

}  // namespace

std::unique_ptr<ThermalZoneSource> makeSystemThermalZoneSource() {
  return std::make_unique<SystemThermalZoneSource>();
}

}  // namespace vantiro::sensors
