// Child processes on Windows: CreateProcessW with an explicit list of the
// three inherited handles, PATH/PATHEXT lookup without the current folder,
// and overlapped pipe reads that a deadline can interrupt.
#include "core/child_process.hpp"
#include "core/child_process_spawn.hpp"
#include "base/strings.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"

namespace vantiro {

namespace {

using win::ScopedHandle;

// Finds the program, starts it with CreateProcessW and collects its output and exit code under an
// optional deadline. Control goes from runChild to run, which calls spawn for the process handle
// and, in the capture modes, the agent's end of a pipe. The pipe is read to its end first and the
// process waited for second. Both waits also watch one cancel event and the time left, and either
// one running out leads to the same termination step.
std::string systemText(DWORD Code) { return lowerFirst(win::errorText(Code)); }

// The first candidate that is a file wins, and unset variables count as empty. The colon in the
// test below makes a name with a drive, such as C:tool, count as one with a folder part.
Result<std::string> resolve(const std::string& Program) {
  for (const auto& C : windowsPathCandidates(Program, platform::getEnv("PATH").value_or(""),
                                              platform::getEnv("PATHEXT").value_or("")))
    if (platform::isFile(C)) return C;
  if (Program.find_first_of("\\/:") != std::string::npos)
    return fail(execError(Program, "no such executable file"));
  return fail(execError(Program, "executable file not found in PATH"));
}

// The handles given to the child must be inheritable, or the handle list would be refused. The
// structure is static so the returned pointer stays valid, and it is only read after its creation.
SECURITY_ATTRIBUTES* inheritable() {
  static SECURITY_ATTRIBUTES Sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return &Sa;
}

ScopedHandle openNull(DWORD Access) {
  return ScopedHandle(::CreateFileW(L"NUL", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable(),
                                    OPEN_EXISTING, 0, nullptr));
}

// Anonymous pipes cannot be read overlapped, so the pipe is a named one: the
// agent's end overlapped and private, the child's end inheritable.
Status makePipe(ScopedHandle& Read, ScopedHandle& Write) {
  // Process id and serial together keep names apart between agents and between threads: process
  // 4120 makes vantiro-4120-0, then vantiro-4120-1.
  static std::atomic<unsigned> Serial{0};
  std::wstring Name = L"\\\\.\\pipe\\vantiro-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(Serial++);
  // The first-instance flag makes creation fail if the name already exists, instead of joining
  // another process's pipe. The null security attributes keep this end from being inherited.
  Read.reset(::CreateNamedPipeW(Name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                64 * 1024, 0, nullptr));
  if (!Read) return fail(win::lastErrorMessage("create pipe"));
  // Opened without the overlapped flag, since ordinary programs expect standard handles that work
  // synchronously. Opening it here also connects the pipe, so no separate connect step is needed.
  Write.reset(::CreateFileW(Name.c_str(), GENERIC_WRITE, 0, inheritable(), OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!Write) return fail(win::lastErrorMessage("open pipe"));
  return ok();
}

// The agent's environment with ExtraEnv merged in, as a sorted UTF-16 block.
std::wstring environmentBlock(const ChildCmd& Cmd) {
  std::vector<std::string> Inherited;
  if (wchar_t* Env = ::GetEnvironmentStringsW()) {
    // The system's block is a run of zero-terminated strings ended by an empty one, so each step
    // skips a string and its terminator.
    for (const wchar_t* P = Env; *P; P += wcslen(P) + 1) Inherited.push_back(win::narrow(P));
    ::FreeEnvironmentStringsW(Env);
  }
  std::wstring Block;
  for (const auto& E : mergeEnvironment(Inherited, Cmd.ExtraEnv, true)) {
    Block += win::widen(E);
    Block += L'\0';
  }
  // A block ends with an extra zero after the last entry's own: "A=1" is stored as A=1, zero,
  // zero. An empty environment still needs two zeros.
  if (Block.empty()) Block += L'\0';
  Block += L'\0';
  return Block;
}

// Owns the buffer of a process attribute list that limits inheritance to the given handles.
// Without it, a child started with inheritance on would receive every inheritable handle of the
// agent, including pipe ends opened by other threads.
class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE> Handles) : Handles_(std::move(Handles)) {
    // The first call has no buffer and is expected to fail; it only fills in the size needed.
    SIZE_T Size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &Size);
    Buf_.resize(Size);
    auto* L = get();
    Ok_ = ::InitializeProcThreadAttributeList(L, 1, 0, &Size) &&
          ::UpdateProcThreadAttribute(L, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Handles_.data(),
                                      Handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    Init_ = true;
  }
  ~AttributeList() {
    if (Init_ && !Buf_.empty()) ::DeleteProcThreadAttributeList(get());
  }
  // Not copyable, because the list in the buffer refers to this object's own Handles_ array.
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  bool ok() const { return Ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(Buf_.data()); }

 private:
  std::vector<HANDLE> Handles_;  // must outlive the list
  std::vector<char> Buf_;
  bool Ok_ = false, Init_ = false;
};

// Closing the process handle does not end the child, which is how a detached child goes on
// running.
struct Spawned {
  ScopedHandle Process;
  ScopedHandle Read;  // the agent's end of the output pipe, when capturing
};

// The child gets its own copies of the standard handles, and the agent's copies close when this
// function returns. For Write this is required: while the agent held it, reading the pipe would
// never meet its end.
Result<Spawned> spawn(const ChildCmd& Cmd, CaptureMode M) {
  auto Path = resolve(Cmd.Program);
  if (!Path) return fail(Path.error());

  ScopedHandle NullIn = openNull(GENERIC_READ);
  if (!NullIn) return fail(execError(Cmd.Program, win::lastErrorMessage("open NUL")));
  Spawned S;
  ScopedHandle Write, NullOut;
  if (M == CaptureMode::Stdout || M == CaptureMode::Combined) {
    if (auto P = makePipe(S.Read, Write); !P) return fail(execError(Cmd.Program, P.error().Message));
  }
  if (M != CaptureMode::Combined) {
    NullOut = openNull(GENERIC_WRITE);
    if (!NullOut) return fail(execError(Cmd.Program, win::lastErrorMessage("open NUL")));
  }
  // In Stdout mode the three handles differ. In Wait, Detached and Combined modes output and error
  // are the same handle, so the list below holds two.
  HANDLE Out = Write ? Write.get() : NullOut.get();
  HANDLE Err = M == CaptureMode::Combined ? Write.get() : NullOut.get();

  std::vector<HANDLE> Handles = {NullIn.get(), Out};
  if (Err != Out) Handles.push_back(Err);  // a handle listed twice is refused
  AttributeList Attrs(Handles);
  if (!Attrs.ok()) return fail(execError(Cmd.Program, win::lastErrorMessage("handle list")));

  STARTUPINFOEXW Si{};
  // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below,
  // for the attribute list to be used.
  Si.StartupInfo.cb = sizeof Si;
  Si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (Cmd.HideWindow) {
    Si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    Si.StartupInfo.wShowWindow = SW_HIDE;
  }
  Si.StartupInfo.hStdInput = NullIn.get();
  Si.StartupInfo.hStdOutput = Out;
  Si.StartupInfo.hStdError = Err;
  Si.lpAttributeList = Attrs.get();

  DWORD Flags = Cmd.CreationFlags | EXTENDED_STARTUPINFO_PRESENT;
  std::wstring Env;
  if (!Cmd.ExtraEnv.empty()) {
    // The block is UTF-16, which CreateProcessW must be told by the flag. Without ExtraEnv, Env
    // stays empty and a null pointer makes the child inherit the agent's environment.
    Env = environmentBlock(Cmd);
    Flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  // Passing the resolved path separately keeps CreateProcessW from searching by its own rules,
  // which include the current folder.
  std::wstring App = win::widen(*Path);
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  std::wstring Line = win::widen(buildCommandLine(Cmd.Program, Cmd.Args));
  std::wstring Dir = win::widen(Cmd.WorkDir);

  PROCESS_INFORMATION Pi{};
  if (!::CreateProcessW(App.c_str(), Line.data(), nullptr, nullptr, TRUE, Flags, Env.empty() ? nullptr : Env.data(),
                        Dir.empty() ? nullptr : Dir.c_str(), &Si.StartupInfo, &Pi))
    return fail(execError(Cmd.Program, systemText(::GetLastError())));
  ::CloseHandle(Pi.hThread);
  S.Process.reset(Pi.hProcess);
  return S;
}

// Time left in milliseconds, rounded up so that 1.2 ms gives 2, and 0 once the deadline has
// passed. The upper limit is INFINITE - 1, because INFINITE itself would turn a very distant
// deadline into none.
DWORD waitMs(const std::optional<Context>& Deadline) {
  if (!Deadline) return INFINITE;
  auto D = Deadline->deadline();
  if (!D) return INFINITE;
  auto Left = std::chrono::ceil<std::chrono::milliseconds>(*D - Context::Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(Left, 0, INFINITE - 1));
}

// Reads the pipe to its end; false when the deadline came first.
bool readAll(HANDLE Read, HANDLE Cancel, const std::optional<Context>& Deadline, std::string& Output) {
  // A manual-reset event that each ReadFile clears when it starts, so one event serves all rounds.
  ScopedHandle Done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string Buf(64 * 1024, '\0');
  while (true) {
    if (Deadline && Deadline->done()) return false;  // a chatty child must not outrun its deadline
    OVERLAPPED Ov{};
    Ov.hEvent = Done.get();
    DWORD Got = 0;
    // A read that completes at once also signals the event, so both cases go on to the wait below
    // and take the byte count from GetOverlappedResult.
    if (!::ReadFile(Read, Buf.data(), static_cast<DWORD>(Buf.size()), nullptr, &Ov) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return true;  // ERROR_BROKEN_PIPE: every writer has closed its end
    HANDLE W[2] = {Done.get(), Cancel};
    DWORD R = ::WaitForMultipleObjects(2, W, FALSE, waitMs(Deadline));
    // With both events signalled the lower index is reported, so a finished read is kept before
    // the next round notices the deadline.
    if (R == WAIT_OBJECT_0) {
      if (!::GetOverlappedResult(Read, &Ov, &Got, FALSE)) return true;
      Output.append(Buf.data(), Got);
      continue;
    }
    // The read must finish before Ov and Buf go away.
    ::CancelIoEx(Read, &Ov);
    // Waits for the cancelled read to settle. If it finished before the cancel took effect, its
    // bytes are still added.
    if (::GetOverlappedResult(Read, &Ov, &Got, TRUE)) Output.append(Buf.data(), Got);
    return false;
  }
}

Captured run(ChildCmd Cmd, CaptureMode M) {
  Captured R;
  auto S = spawn(Cmd, M);
  if (!S) {
    R.Outcome = fail(S.error());
    return R;
  }
  if (M == CaptureMode::Detached) return R;  // the process handle closes here

  // Manual-reset, so a cancellation stays visible to both the read loop and the later wait for the
  // exit.
  auto Cancel = std::make_shared<ScopedHandle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Context::Subscription Sub;
  if (Cmd.Deadline)
    Sub = Cmd.Deadline->onCancel([Cancel] { ::SetEvent(Cancel->get()); });  // shared: may run after this run

  // Reading comes before waiting for the exit: a child that fills the pipe blocks until someone
  // reads, and would never exit. Without a pipe the read is skipped.
  bool Expired = S->Read && !readAll(S->Read.get(), Cancel->get(), Cmd.Deadline, R.Output);
  if (!Expired) {
    // The process comes first, so a child that has exited by the time of a cancellation still
    // counts as finished.
    HANDLE W[2] = {S->Process.get(), Cancel->get()};
    Expired = ::WaitForMultipleObjects(2, W, FALSE, waitMs(Cmd.Deadline)) != WAIT_OBJECT_0;
  }
  if (Expired) {
    ::TerminateProcess(S->Process.get(), 1);
    ::WaitForSingleObject(S->Process.get(), INFINITE);  // gone before the run reports
    R.Outcome = fail(Cmd.Deadline ? contextError(*Cmd.Deadline) : win::lastErrorMessage("wait"));
    return R;
  }
  DWORD Code = 0;
  if (!::GetExitCodeProcess(S->Process.get(), &Code)) {
    R.Outcome = fail(execError(Cmd.Program, win::lastErrorMessage("exit code")));
    return R;
  }
  // Code 5 gives "exit status 5" and 65536 gives "exit status 0x10000". Output captured before the
  // failure stays in R.
  if (Code != 0) R.Outcome = fail(exitStatusMessage(Code));
  return R;
}

}  // namespace

Captured runChild(ChildCmd Cmd, CaptureMode M) { return run(std::move(Cmd), M); }

}  // namespace vantiro
