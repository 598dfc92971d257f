// The service layer on Windows, on the Service Control Manager API.
#include "app/service.hpp"

#include <windows.h>
#include <tlhelp32.h>
#include <winsvc.h>

#include <chrono>
#include <thread>

#include "base/strings.hpp"
#include "core/shield.hpp"
#include "platform/system.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

namespace {

// Ownership rules for service manager handles: the open and create calls return null on failure,
// and the handles must be released with CloseServiceHandle, not CloseHandle.
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type invalid() { return nullptr; }
  static void close(Type H) { ::CloseServiceHandle(H); }
};
using ScopedService = win::GenericHandle<ServiceHandleTraits>;

// Ends in a backslash because the service name is appended directly; adding and removing the
// source must build the same path.
constexpr const wchar_t* EventLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// The timeout message in stop spells out "30 s", so the two have to change together.
constexpr std::chrono::seconds StopWait{30};
// Sent with the start and stop pending reports as the time the service manager may expect the step
// to take.
constexpr DWORD PendingHint = 10000;  // ms

std::string sysError(std::string_view What, DWORD Code) {
  return std::string(What) + ": " + win::errorText(Code);
}

// The image name of the process that started this one, from one snapshot.
std::string parentImageName() {
  win::ScopedHandle Snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!Snap) return {};
  DWORD Self = ::GetCurrentProcessId(), Parent = 0;
  PROCESSENTRY32W E{};
  // Process32FirstW fails unless the structure's size is filled in first.
  E.dwSize = sizeof E;
  // The parent can be listed before this process, when its id is not yet known, so the names are
  // collected first and searched after the walk.
  std::vector<std::pair<DWORD, std::wstring>> All;
  for (BOOL More = ::Process32FirstW(Snap.get(), &E); More; More = ::Process32NextW(Snap.get(), &E)) {
    if (E.th32ProcessID == Self) Parent = E.th32ParentProcessID;
    All.emplace_back(E.th32ProcessID, E.szExeFile);
  }
  // Parent is still 0 if this process was not found; the test for 0 keeps that from matching the
  // system's own entry with id 0.
  for (const auto& [Pid, Name] : All)
    if (Pid == Parent && Parent != 0) return win::narrow(Name);
  return {};
}

// A start by the service manager: the parent is its process.
bool startedByServiceManager() { return toLowerAscii(parentImageName()) == "services.exe"; }

Result<ScopedService> openManager(DWORD Access) {
  ScopedService M(::OpenSCManagerW(nullptr, nullptr, Access));
  if (!M) return fail(sysError("open the service manager", ::GetLastError()));
  return M;
}

Result<ScopedService> openService(const ScopedService& M, const ServiceDefinition& Def, DWORD Access) {
  ScopedService S(::OpenServiceW(M.get(), win::widen(Def.Name).c_str(), Access));
  if (!S) {
    // The code is saved at once, since later calls may overwrite the thread's last error.
    DWORD E = ::GetLastError();
    if (E == ERROR_SERVICE_DOES_NOT_EXIST) return fail("service " + Def.Name + " is not installed");
    return fail(sysError("open service " + Def.Name, E));
  }
  return S;
}

// The quotes keep a path with spaces in one piece, as in "C:\Program Files\Vantiro\vantiro.exe"
// service. Arguments are appended unquoted, so each must be free of spaces.
std::string commandLine(const ServiceDefinition& Def) {
  std::string C = "\"" + Def.Executable + "\"";
  for (const std::string& A : Def.Args) C += " " + A;
  return C;
}

Status addEventSource(const ServiceDefinition& Def) {
  win::ScopedRegKey K;
  std::wstring Path = std::wstring(EventLogKey) + win::widen(Def.Name);
  LSTATUS R = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                nullptr, K.receive(), nullptr);
  if (R != ERROR_SUCCESS) return fail(sysError("event log source", static_cast<DWORD>(R)));
  const std::wstring File = L"%SystemRoot%\\System32\\EventCreate.exe";
  const DWORD Types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE, Custom = 1;
  // The size is in bytes and includes the terminating null: 37 characters give 38 * 2 = 76.
  // REG_EXPAND_SZ leaves %SystemRoot% for the reader to expand.
  R = ::RegSetValueExW(K.get(), L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(File.c_str()),
                       static_cast<DWORD>((File.size() + 1) * sizeof(wchar_t)));
  // Each write runs only if the one before it succeeded, so R ends up holding the first failure.
  if (R == ERROR_SUCCESS)
    R = ::RegSetValueExW(K.get(), L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Types), sizeof Types);
  if (R == ERROR_SUCCESS)
    R = ::RegSetValueExW(K.get(), L"CustomSource", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&Custom), sizeof Custom);
  if (R != ERROR_SUCCESS) return fail(sysError("event log source", static_cast<DWORD>(R)));
  return ok();
}

// RegDeleteKeyW takes the values along but refuses a key with subkeys; addEventSource creates
// none.
void removeEventSource(const ServiceDefinition& Def) {
  std::wstring Path = std::wstring(EventLogKey) + win::widen(Def.Name);
  ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, Path.c_str());  // gone already is as good
}

Status createService(const ScopedService& M, const ServiceDefinition& Def) {
  std::wstring Cmd = win::widen(commandLine(Def));
  ScopedService S(::CreateServiceW(M.get(), win::widen(Def.Name).c_str(), win::widen(Def.DisplayName).c_str(),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, Cmd.c_str(), nullptr, nullptr, nullptr,
                                   nullptr /* LocalSystem */, nullptr));
  if (!S) {
    DWORD E = ::GetLastError();
    if (E == ERROR_SERVICE_EXISTS) return fail("service " + Def.Name + " already exists");
    return fail(sysError("create service " + Def.Name, E));
  }
  std::wstring Desc = win::widen(Def.Description);
  SERVICE_DESCRIPTIONW D{Desc.data()};
  Status Done = ok();
  if (!::ChangeServiceConfig2W(S.get(), SERVICE_CONFIG_DESCRIPTION, &D))
    Done = fail(sysError("set the description of " + Def.Name, ::GetLastError()));
  if (Done) Done = addEventSource(Def);
  if (!Done) ::DeleteService(S.get());  // no half-installed service stays behind
  return Done;
}

Status runStep(const std::function<Status()>& Step) { return Step ? Step() : ok(); }

Status install(const ServiceDefinition& Def, const ServiceFiles& Files) {
  Result<ScopedService> M = openManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!M) return fail(M.error());
  if (ScopedService Existing(::OpenServiceW(M->get(), win::widen(Def.Name).c_str(), SERVICE_QUERY_STATUS)); Existing)
    return fail("service " + Def.Name + " already exists");
  // Only once the manager let us create services (an administrator): the
  // copy goes where only administrators write.
  VT_TRY_STATUS(runStep(Files.Place));
  Status Done = createService(*M, Def);
  if (!Done) dropResult(runStep(Files.Remove), "the registration's error is the one to report");
  return Done;
}

// Asks for the stop and waits until the service reports stopped, so a
// following start finds it down. AlreadyStoppedOk: for restart and uninstall.
Status stopAndWait(const ScopedService& S, const ServiceDefinition& Def, bool AlreadyStoppedOk) {
  SERVICE_STATUS St{};
  if (!::ControlService(S.get(), SERVICE_CONTROL_STOP, &St)) {
    DWORD E = ::GetLastError();
    if (AlreadyStoppedOk && E == ERROR_SERVICE_NOT_ACTIVE) return ok();
    return fail(sysError("stop service " + Def.Name, E));
  }
  auto Until = std::chrono::steady_clock::now() + StopWait;
  while (St.dwCurrentState != SERVICE_STOPPED) {
    if (std::chrono::steady_clock::now() > Until) return fail("stop service " + Def.Name + ": still running after 30 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!::QueryServiceStatus(S.get(), &St)) return fail(sysError("query service " + Def.Name, ::GetLastError()));
  }
  return ok();
}

Status uninstall(const ServiceDefinition& Def, const ServiceFiles& Files) {
  Result<ScopedService> M = openManager(SC_MANAGER_CONNECT);
  if (!M) return fail(M.error());
  ScopedService S(::OpenServiceW(M->get(), win::widen(Def.Name).c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!S) {
    DWORD E = ::GetLastError();
    if (E != ERROR_SERVICE_DOES_NOT_EXIST) return fail(sysError("open service " + Def.Name, E));
    // No service, but perhaps the folder or the sensor task an earlier one left.
    std::string Missing = "service " + Def.Name + " is not installed";
    if (Status R = runStep(Files.Remove); !R) Missing += "; " + R.error().Message;
    return fail(Missing);
  }
  // A running service keeps its process and files until it is stopped.
  VT_TRY_STATUS(stopAndWait(S, Def, true));
  if (!::DeleteService(S.get())) {
    DWORD E = ::GetLastError();
    // Deleted already, waiting only for the last handle or its process to go.
    if (E == ERROR_SERVICE_MARKED_FOR_DELETE) return fail("service " + Def.Name + " is not installed");
    return fail(sysError("delete service " + Def.Name, E));
  }
  removeEventSource(Def);
  return runStep(Files.Remove);
}

Status start(const ServiceDefinition& Def) {
  Result<ScopedService> M = openManager(SC_MANAGER_CONNECT);
  if (!M) return fail(M.error());
  Result<ScopedService> S = openService(*M, Def, SERVICE_START);
  if (!S) return fail(S.error());
  // Success means the start was accepted; this does not wait for the service to report running.
  if (!::StartServiceW(S->get(), 0, nullptr)) return fail(sysError("start service " + Def.Name, ::GetLastError()));
  return ok();
}

Status stop(const ServiceDefinition& Def, bool AlreadyStoppedOk) {
  Result<ScopedService> M = openManager(SC_MANAGER_CONNECT);
  if (!M) return fail(M.error());
  Result<ScopedService> S = openService(*M, Def, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!S) return fail(S.error());
  return stopAndWait(*S, Def, AlreadyStoppedOk);
}

// The one service this process runs, for the callbacks the dispatcher makes.
struct RunningService {
  // Borrowed from runService's caller, which stays blocked there while the dispatcher runs.
  const ServiceProgram* Program = nullptr;
  std::wstring Name;
  SERVICE_STATUS_HANDLE Handle = nullptr;
  win::ScopedHandle StopRequested;
  DWORD CheckPoint = 0;
  // serviceMain returns nothing, so its failure travels back to runService through this field.
  Status Result = ok();
};
// Points into runService's stack frame, set before the dispatcher starts and cleared after it
// returns; report, onControl and serviceMain use it without a null check.
RunningService* Current = nullptr;

void report(DWORD State, DWORD Accepted, DWORD WaitHint = 0, DWORD Exit = NO_ERROR) {
  SERVICE_STATUS S{};
  S.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  S.dwCurrentState = State;
  S.dwControlsAccepted = Accepted;
  S.dwWin32ExitCode = Exit;
  S.dwWaitHint = WaitHint;
  // Only pending states carry a checkpoint, and the counter runs on across them: start pending
  // reports 1, running 0, stop pending 2, stopped 0.
  S.dwCheckPoint = (State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING) ? ++Current->CheckPoint : 0;
  ::SetServiceStatus(Current->Handle, &S);
}

DWORD WINAPI onControl(DWORD Control, DWORD, LPVOID, LPVOID) {
  DWORD Answer = ERROR_CALL_NOT_IMPLEMENTED;
  shieldedCall("service", [&] {
    switch (Control) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        ::SetEvent(Current->StopRequested.get());
        Answer = NO_ERROR;
        break;
      case SERVICE_CONTROL_INTERROGATE:
        Answer = NO_ERROR;
        break;
    }
  });
  return Answer;
}

void runServiceMain(RunningService& R) {
  R.Handle = ::RegisterServiceCtrlHandlerExW(R.Name.c_str(), onControl, nullptr);
  if (!R.Handle) {
    R.Result = fail(sysError("register the service control handler", ::GetLastError()));
    return;
  }
  report(SERVICE_START_PENDING, 0, PendingHint);
  R.Program->Start();
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  ::WaitForSingleObject(R.StopRequested.get(), INFINITE);
  report(SERVICE_STOP_PENDING, 0, PendingHint);
  R.Program->Stop();
  R.Program->Wait();  // the listener's orderly shutdown ends before the process does
  report(SERVICE_STOPPED, 0);
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  RunningService& R = *Current;
  if (shieldedCall("service", [&] { runServiceMain(R); })) return;
  // The manager hears that the service stopped, with an error, rather than
  // waiting on a process that is gone.
  R.Result = fail("the service ended by an exception");
  if (R.Handle) report(SERVICE_STOPPED, 0, 0, ERROR_EXCEPTION_IN_SERVICE);
}

}  // namespace

Status runService(const ServiceDefinition& Def, const ServiceProgram& Program) {
  if (!startedByServiceManager()) {
    Program.Start();
    platform::waitForInterrupt();
    Program.Stop();
    Program.Wait();
    return ok();
  }
  RunningService R;
  R.Program = &Program;
  R.Name = win::widen(Def.Name);
  // Manual reset and initially unset, so a stop that arrives before serviceMain reaches its wait
  // is not lost.
  R.StopRequested.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!R.StopRequested) return fail(win::lastErrorMessage("service stop event"));
  Current = &R;
  SERVICE_TABLE_ENTRYW Table[] = {{R.Name.data(), serviceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped, with serviceMain running on a thread the dispatcher
  // creates. The null entry marks the end of the table.
  BOOL Ran = ::StartServiceCtrlDispatcherW(Table);
  DWORD E = ::GetLastError();
  Current = nullptr;
  if (!Ran) return fail(sysError("service dispatcher", E));
  return R.Result;
}

Status controlService(const ServiceDefinition& Def, const std::string& Verb, const ServiceFiles& Files) {
  if (Verb == "install") return install(Def, Files);
  if (Verb == "uninstall") return uninstall(Def, Files);
  if (Verb == "start") return start(Def);
  if (Verb == "stop") return stop(Def, false);
  if (Verb == "restart") {
    VT_TRY_STATUS(stop(Def, true));
    return start(Def);
  }
  return fail("unknown verb " + Verb);
}

}  // namespace vantiro
