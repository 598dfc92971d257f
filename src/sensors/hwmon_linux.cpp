// The hwmon devices of sysfs, read through the kernel-file reader (one
// open/read/close, errors as values).
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/strings.hpp"
#include "platform/posix/proc_file.hpp"
#include "sensors/hwmon.hpp"

namespace vantiro::sensors {
namespace fs = std::filesystem;
namespace {

// The head of a small sysfs file; nullopt when it cannot be read (a sensor
// that fails its read gives EIO, a removed device ENOENT).
std::optional<std::string> readSmallFile(const fs::path& P) {
  std::array<char, 4096> Buf;
  auto R = posix::readProcHead(P.c_str(), Buf);
  if (!R) return std::nullopt;
  return std::string(*R);
}

// N of "hwmonN" / "tempN_input"; nullopt for other names.
std::optional<int> numberBetween(std::string_view Name, std::string_view Prefix, std::string_view Suffix) {
  if (!startsWith(Name, Prefix) || !endsWith(Name, Suffix) || Name.size() <= Prefix.size() + Suffix.size())
    return std::nullopt;
  auto N = parseInt(Name.substr(Prefix.size(), Name.size() - Prefix.size() - Suffix.size()));
  if (!N || *N < 0 || *N > 100000) return std::nullopt;
  return static_cast<int>(*N);
}

}  // namespace

HwmonCPU::HwmonCPU(std::string Dir, std::string Driver, std::vector<int> Channels)
    : Dir_(std::move(Dir)), Driver_(std::move(Driver)), Channels_(std::move(Channels)) {
  for (int Ch : Channels_) {
    Sensor S;
    S.Type = SensorType::Temperature;
    if (auto L = readSmallFile(fs::path(Dir_) / ("temp" + std::to_string(Ch) + "_label")))
      S.Name = parseHwmonLabel(*L);
    Sensors_.push_back(std::move(S));
  }
}

void HwmonCPU::update() {
  for (std::size_t I = 0; I < Channels_.size(); ++I) {
    auto Text = readSmallFile(fs::path(Dir_) / ("temp" + std::to_string(Channels_[I]) + "_input"));
    Sensors_[I].Value = Text ? parseMillidegrees(*Text) : std::nullopt;
  }
}

std::vector<std::unique_ptr<HwmonCPU>> scanHwmonCPUs(const std::string& SysfsRoot) {
  std::vector<std::pair<int, fs::path>> Devices;
  std::error_code Ec;
  for (fs::directory_iterator It(fs::path(SysfsRoot) / "class" / "hwmon", Ec), End; !Ec && It != End;
       It.increment(Ec)) {
    if (auto N = numberBetween(It->path().filename().string(), "hwmon", ""))
      Devices.emplace_back(*N, It->path());
  }
  std::sort(Devices.begin(), Devices.end());

  std::vector<std::unique_ptr<HwmonCPU>> Out;
  for (const auto& [Num, Dir] : Devices) {
    auto Name = readSmallFile(Dir / "name");
    if (!Name || !isCPUHwmonDriver(*Name)) continue;
    std::vector<int> Channels;
    std::error_code E2;
    for (fs::directory_iterator It(Dir, E2), End; !E2 && It != End; It.increment(E2)) {
      if (auto Ch = numberBetween(It->path().filename().string(), "temp", "_input")) Channels.push_back(*Ch);
    }
    std::sort(Channels.begin(), Channels.end());
    auto Cpu = std::make_unique<HwmonCPU>(Dir.string(), std::string(trimSpace(*Name)), std::move(Channels));
    Cpu->update();
    Out.push_back(std::move(Cpu));
  }
  return Out;
}

HwmonComputer::HwmonComputer(MonitorGroups Groups, std::string SysfsRoot)
    : Groups_(Groups), Root_(std::move(SysfsRoot)) {}

Status HwmonComputer::open() {
  const fs::path Class = fs::path(Root_) / "class" / "hwmon";
  std::error_code Ec;
  HasClass_ = fs::is_directory(Class, Ec);
  // No hwmon class at all is a machine without a backend; one that cannot
  // be looked at is a failure to open.
  if (Ec && Ec != std::errc::no_such_file_or_directory)
    return fail("hwmon: " + Class.string() + ": " + Ec.message());
  if (HasClass_ && Groups_.Cpu) {
    fs::directory_iterator It(Class, Ec);
    if (Ec) return fail("hwmon: " + Class.string() + ": " + Ec.message());
    CPUs_ = scanHwmonCPUs(Root_);
  }
  return ok();
}

std::vector<Hardware*> HwmonComputer::hardware() {
  std::vector<Hardware*> Out;
  for (auto& C : CPUs_) Out.push_back(C.get());
  return Out;
}

}  // namespace vantiro::sensors
