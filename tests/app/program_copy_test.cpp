// The service's copy of the program in the protected folder: filled by
// install, emptied by uninstall, with the sensor task that runs from it.
#include "app/program_copy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/service.hpp"
#include "core/child_process.hpp"
#include "core/program_folder.hpp"
#include "fakes/fake_tools.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "temp_dir.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& P) {
  auto R = platform::readFileIfExists(P.string());
  return R && *R ? **R : "<missing>";
}

void put(const fs::path& P, const std::string& Data) {
  fs::create_directories(P.parent_path());
  ASSERT_TRUE(platform::writeFile(P.string(), Data, 0644).has_value());
}

class ProgramCopy : public ::testing::Test {
 protected:
  testutil::TempDir Temp{"vt-copy"};
  fs::path User = Temp.path() / "user";        // the per-user install folder
  fs::path Folder = Temp.path() / "Vantiro";  // the protected one
  const PayloadFile Payload[1] = {{"qano-sensorsw.exe", "helper v2", true}};

  ProgramSources sources() {
    put(User / "vantiro.exe", "agent v2");
    put(User / "config.json", "{\"pair_code\": \"482913\"}");
    put(User / "cert.pem", "CERT");
    put(User / "key.pem", "KEY");
    ProgramSources S{(User / "vantiro.exe").string(), Payload, {}};
    for (const char* Name : {"config.json", "cert.pem", "key.pem"}) S.Settings.push_back({(User / Name).string(), Name});
    return S;
  }
};

TEST_F(ProgramCopy, AFreshInstallTakesTheProgramHelperAndSettingsAlong) {
  Result<std::string> Exe = placeProgramCopy(Folder.string(), sources());
  ASSERT_TRUE(Exe) << Exe.error().Message;
  EXPECT_EQ(*Exe, (Folder / "vantiro.exe").string());
  EXPECT_EQ(slurp(Folder / "vantiro.exe"), "agent v2");
  EXPECT_EQ(slurp(Folder / "lhm" / "qano-sensorsw.exe"), "helper v2");
  EXPECT_EQ(slurp(Folder / "config.json"), "{\"pair_code\": \"482913\"}");
  EXPECT_EQ(slurp(Folder / "cert.pem"), "CERT");
  EXPECT_EQ(slurp(Folder / "key.pem"), "KEY");
}

TEST_F(ProgramCopy, AReinstallReplacesTheProgramButKeepsTheServicesOwnSettings) {
  put(Folder / "vantiro.exe", "agent v1");
  put(Folder / "lhm" / "qano-sensorsw.exe", "helper v1");
  put(Folder / "config.json", "{\"pair_code\": \"111111\"}");
  ProgramSources S = sources();
  S.Settings.push_back({(User / "missing.pem").string(), "missing.pem"});  // nothing to take: no error
  ASSERT_TRUE(placeProgramCopy(Folder.string(), S));
  EXPECT_EQ(slurp(Folder / "vantiro.exe"), "agent v2");
  EXPECT_EQ(slurp(Folder / "lhm" / "qano-sensorsw.exe"), "helper v2");
  EXPECT_EQ(slurp(Folder / "config.json"), "{\"pair_code\": \"111111\"}");
  EXPECT_EQ(slurp(Folder / "cert.pem"), "CERT");
  EXPECT_FALSE(fs::exists(Folder / "missing.pem"));
}

TEST_F(ProgramCopy, TheCopyAsSourceIsLeftAsItIs) {
  put(Folder / "vantiro.exe", "agent v2");
  ProgramSources S{(Folder / "vantiro.exe").string(), Payload, {}};
  ASSERT_TRUE(placeProgramCopy(Folder.string(), S));
  EXPECT_EQ(slurp(Folder / "vantiro.exe"), "agent v2");
}

TEST_F(ProgramCopy, AMissingProgramOrAnUnwritableFolderFails) {
  ProgramSources S{(User / "gone.exe").string(), Payload, {}};
  Result<std::string> R = placeProgramCopy(Folder.string(), S);
  ASSERT_FALSE(R);
  EXPECT_NE(R.error().Message.find("gone.exe"), std::string::npos) << R.error().Message;
  put(Temp.path() / "file", "x");  // a file where the folder would go
  EXPECT_FALSE(placeProgramCopy((Temp.path() / "file" / "Vantiro").string(), sources()));
}

TEST_F(ProgramCopy, RemoveTakesTheWholeFolderAndOnlyTheProgramsOwn) {
  ASSERT_TRUE(placeProgramCopy(Folder.string(), sources()));
  put(Folder / "lhm" / "LibreHardwareMonitor.exe.disabled", "x");
  ASSERT_TRUE(removeProgramCopy(Folder.string()));
  EXPECT_FALSE(fs::exists(Folder));
  EXPECT_TRUE(removeProgramCopy(Folder.string())) << "gone already";
  // A folder of another name is never removed, whatever a path says.
  Status Other = removeProgramCopy(User.string());
  ASSERT_FALSE(Other);
  EXPECT_EQ(Other.error().Message, "not removing " + User.string() + ": not the program's folder");
  EXPECT_TRUE(fs::exists(User / "vantiro.exe"));
}

TEST(ScheduledTask, DeletedOnlyWhenTheToolFindsIt) {
  struct Case {
    const char* Name;
    std::uint32_t QueryExit, DeleteExit;
    bool Ok;
    std::size_t Calls;
  } Cases[] = {
      {"there", 0, 0, true, 2},
      {"not there", 1, 0, true, 1},
      {"refused", 0, 1, false, 2},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    fakes::FakeTools Fakes;
    Fakes.setScenario("schtasks", {.ByArg = {{"/Query", "", C.QueryExit}, {"/Delete", "", C.DeleteExit}}});
    Status S = deleteScheduledTask("schtasks", "VantiroSensors");
    EXPECT_EQ(S.has_value(), C.Ok);
    auto Calls = Fakes.calls("schtasks");
    ASSERT_EQ(Calls.size(), C.Calls);
    EXPECT_EQ(Calls[0].args(), (std::vector<std::string>{"/Query", "/TN", "VantiroSensors"}));
    if (C.Calls > 1) EXPECT_EQ(Calls[1].args(), (std::vector<std::string>{"/Delete", "/TN", "VantiroSensors", "/F"}));
  }
  EXPECT_TRUE(deleteScheduledTask("", "VantiroSensors")) << "no task tool: nothing to delete";
}

TEST(EndProcessesUnder, EndsOnlyWhatRunsFromTheFolder) {
  fakes::FakeTools Fakes;
  // The same program name inside the folder and elsewhere (the tray's own helper).
  const fs::path Inside = fs::u8path(Fakes.scratchDir()) / "Vantiro" / "lhm";
  const std::string Name = "qano-sensorsw";
  fs::create_directories(Inside);
  fs::copy_file(fakes::fakeToolBinary(), Inside / (Name + fakes::executableSuffix()));
  put(Inside / (Name + ".scenario"), "SLEEP_MS=30000\n");
  const std::string Outside = Fakes.add(Name);
  Fakes.setScenario(Name, {.SleepMs = 30000});
  ASSERT_TRUE(startDetached(hiddenCmd((Inside / (Name + fakes::executableSuffix())).string(), {})));
  ASSERT_TRUE(startDetached(hiddenCmd(Outside, {})));
  ASSERT_TRUE(Fakes.waitForCalls(Name, 1));
  for (int I = 0; I < 200 && !fs::exists(Inside / (Name + ".record")); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(Inside / (Name + ".record")));

  EXPECT_EQ(platform::endProcessesUnder((Inside.parent_path()).string()), 1);
  EXPECT_TRUE(fakes::processAlive(Fakes.calls(Name)[0].Pid));
  EXPECT_EQ(platform::endProcessesUnder((Inside.parent_path()).string()), 0);
  EXPECT_EQ(platform::endProcessesUnder(Fakes.binDir()), 1);  // the test's own, ended
  EXPECT_EQ(platform::endProcessesUnder(""), 0);
}

TEST(ServiceDefinitionTest, TheServiceRunsTheProtectedCopy) {
  testutil::TempDir Temp{"vt-def"};
  const std::string Folder = (Temp.path() / "Vantiro").string();
  setProtectedProgramFolderForTesting(Folder);
  Result<ServiceDefinition> D = serviceDefinition();
  setProtectedProgramFolderForTesting("");
  ASSERT_TRUE(D);
  Result<std::string> Exe = platform::executablePath();
  ASSERT_TRUE(Exe);
  EXPECT_EQ(D->Executable, platform::absJoin(Folder, fs::u8path(*Exe).filename().string()));
  EXPECT_EQ(D->Args, (std::vector<std::string>{"service"}));
  // The real folder is the OS's program folder, never the running copy's.
  Result<std::string> Real = protectedProgramFolder();
  Result<std::string> Base = platform::programFilesFolder();
  ASSERT_TRUE(Real && Base);
  EXPECT_EQ(*Real, platform::absJoin(*Base, "Vantiro"));
  EXPECT_NE(platform::dirName(*Exe), *Real);
}

}  // namespace
}  // namespace vantiro
