// The copy of the program that the Windows service runs: placed in the
// protected program folder (core/program_folder.hpp) by the elevated install,
// removed by uninstall together with the elevated sensor task, which runs
// the helper from the same folder.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "metrics/embed_extract.hpp"

namespace vantiro {

struct ProgramSources {
  std::string Executable;  // the running executable, copied under its own name
  std::span<const PayloadFile> Payload;  // the sensor helper, for Folder/lhm
  // Settings to take along when the folder has none of its own yet
  // (config.json, certificate and key), as source path and name in Folder.
  struct Data {
    std::string From, Name;
  };
  std::vector<Data> Settings;
};

// Fills Folder (created when missing): the executable and the payload
// replace what an earlier copy left (a file with the same bytes is left as
// it is, so the running copy can be the source), the settings are copied
// only where Folder has none, so a service keeps its own pair code across
// reinstalls. Returns the copied executable's path.
Result<std::string> placeProgramCopy(const std::string& Folder, const ProgramSources& From);

// Removes Folder with everything in it. Only a folder named like the product
// is touched, so a wrong path can't take another program's files with it.
// A Folder that is not there is success.
Status removeProgramCopy(const std::string& Folder);

// Deletes the scheduled task Name with the task tool (schtasks) when the
// tool finds it; none there is success, as is an empty Tool (no tasks on
// this platform).
Status deleteScheduledTask(const std::string& Tool, const std::string& Name);

}  // namespace vantiro
