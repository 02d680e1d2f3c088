// Child programs on Windows: found as the command interpreter finds them and
// started directly with CreateProcessW (no cmd.exe), with what they print
// read from a pipe as it comes and Ctrl+C meanwhile passed on to them.

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "toolkit/host/held_output.h"
#include "toolkit/host/windows/win.h"

namespace lv::host {

namespace win {

// One argument as the C runtime splits a command line: in quotes when it
// is empty or holds a blank, a tab or a quote; a quote inside is escaped
// with a backslash, and the backslashes right before a quote or the closing
// quote are doubled. Others stand as they are.
std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace win

namespace {

// What came while a program ran. The program shares this program's console
// in a process group of its own, where Ctrl+C is off: Ctrl+C comes here
// first, and is passed on from here, as on POSIX.
std::atomic<int> childBreaks{0};
std::atomic<int> childClosing{0};
HANDLE childEvent = nullptr;  // set on each of them
HANDLE childOver = nullptr;   // set when the program has ended

BOOL WINAPI WatchEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    childBreaks.fetch_add(1);
    SetEvent(childEvent);
    return TRUE;
  }
  // The window is closing or the session ending: the program has the event
  // too; this one ends once the program has, or after a few seconds.
  childClosing.store(1);
  SetEvent(childEvent);
  WaitForSingleObject(childOver, 4000);
  return FALSE;
}

// The pipe that the program writes to: this side overlapped, so that its
// output, its end and the console events can all be waited for at once.
struct OutputPipe {
  HANDLE ours = INVALID_HANDLE_VALUE;
  HANDLE theirs = INVALID_HANDLE_VALUE;
  ~OutputPipe() {
    if (ours != INVALID_HANDLE_VALUE) CloseHandle(ours);
    CloseTheirs();
  }
  void CloseTheirs() {
    if (theirs != INVALID_HANDLE_VALUE) CloseHandle(theirs);
    theirs = INVALID_HANDLE_VALUE;
  }
  bool Open() {
    static std::atomic<unsigned> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\lvtools-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    ours = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    theirs = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return theirs != INVALID_HANDLE_VALUE;
  }
};

Started StartFailure(DWORD code) {
  switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT: return Started::kNoMemory;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_BAD_FORMAT:
    case ERROR_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return Started::kNotRunnable;
    default: return Started::kFailed;
  }
}

}  // namespace

ProgramSearch SystemProgramSearch() {
  std::wstring wide;
  std::string folders;
  if (const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    wide.resize(n);
    wide.resize(GetEnvironmentVariableW(L"PATH", wide.data(), n));
    folders = win::Narrow(wide);
  }
  std::replace(folders.begin(), folders.end(), '\\', '/');
  return ProgramSearch{folders, ';', false};
}

ProgramEnd RunSystemProgram(const std::string& path, const std::vector<std::string>& args,
                            const std::function<void(std::string_view)>& output) {
  std::wstring application;
  if (!win::WidePath(path, application)) return {Started::kNotRunnable};
  std::wstring commandLine;
  for (size_t i = 0; i < args.size(); ++i) {
    std::wstring word;
    if (!win::Wide(args[i], word)) return {Started::kNotRunnable};
    if (i > 0) commandLine += L' ';
    // The program's own name is split by other rules: quotes only.
    commandLine += i == 0 && word.find_first_of(L" \t\"") != std::wstring::npos ? L"\"" + word + L"\""
                                                                               : win::QuoteArgument(word);
  }

  if (childEvent == nullptr) childEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (childOver == nullptr) childOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (childEvent == nullptr || childOver == nullptr) return {Started::kFailed};
  OutputPipe pipe;
  if (!pipe.Open()) return {GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? Started::kNoMemory : Started::kFailed};
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);

  // Whatever it starts in turn goes into the same job, which ends with this
  // program if it ends early.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  childBreaks.store(0);
  childClosing.store(0);
  ResetEvent(childEvent);
  ResetEvent(childOver);
  // Held from before the start, so that not even an early Ctrl+C is missed.
  SetConsoleCtrlHandler(WatchEvent, TRUE);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = pipe.theirs;
  startup.hStdError = pipe.theirs;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                                      nullptr, nullptr, &startup,
                                      &process);
  const DWORD startCode = GetLastError();
  pipe.CloseTheirs();
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    SetConsoleCtrlHandler(WatchEvent, FALSE);
    if (job != nullptr) CloseHandle(job);
    return {StartFailure(startCode)};
  }
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  ProgramEnd end{Started::kRan};
  // What the output callback throws waits until the program has ended.
  HeldOutput deliver(output);

  OVERLAPPED reading{};
  reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[4096];
  bool open = reading.hEvent != nullptr, pending = false;
  // Starts reads until one has to wait; delivers what they get.
  auto readMore = [&] {
    while (open && !pending) {
      DWORD got = 0;
      ResetEvent(reading.hEvent);
      if (ReadFile(pipe.ours, buffer, sizeof buffer, &got, &reading)) {
        if (got > 0) deliver(std::string_view(buffer, got));
        continue;
      }
      const DWORD code = GetLastError();
      if (code == ERROR_IO_PENDING) pending = true;
      else if (code != ERROR_MORE_DATA) open = false;  // its end: broken pipe
    }
  };
  auto finishRead = [&](bool wait) {
    DWORD got = 0;
    if (GetOverlappedResult(pipe.ours, &reading, &got, wait)) {
      pending = false;
      if (got > 0) deliver(std::string_view(buffer, got));
      return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_IO_INCOMPLETE) return false;
    pending = false;
    if (code == ERROR_MORE_DATA) {
      deliver(std::string_view(buffer, got));
      return true;
    }
    open = false;
    return true;
  };

  readMore();
  int passed = 0;
  for (;;) {
    HANDLE waits[3] = {process.hProcess, childEvent, reading.hEvent};
    const DWORD count = pending ? 3 : 2;
    const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 2) {
      finishRead(false);
      readMore();
      continue;
    }
    if (woke == WAIT_OBJECT_0 + 1 || childBreaks.load() != passed) {
      // The first Ctrl+C is passed on as Ctrl+Break to the program's group
      // (Ctrl+C is off there), or, where that cannot be sent, ends it and all
      // it started; another one ends them at once.
      const int breaks = childBreaks.load();
      const bool first = end.passedOn == ProgramEnd::PassedOn::kNone;
      if (first && childClosing.load()) {
        end.passedOn = ProgramEnd::PassedOn::kEnd;
      } else if (breaks != passed) {
        if (first) end.passedOn = ProgramEnd::PassedOn::kBreak;
        if (!first || breaks > passed + 1 ||
            !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
          if (job == nullptr || !TerminateJobObject(job, STATUS_CONTROL_C_EXIT))
            TerminateProcess(process.hProcess, STATUS_CONTROL_C_EXIT);
        }
        passed = breaks;
      }
      if (woke != WAIT_OBJECT_0) continue;
    }
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
      if (woke == WAIT_FAILED) WaitForSingleObject(process.hProcess, INFINITE);
      // The program's own end, not its output's, ends the reading: something
      // it started may keep the output open. What it wrote is read first.
      for (;;) {
        if (pending && !finishRead(false)) {
          DWORD waiting = 0;
          if (!PeekNamedPipe(pipe.ours, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) break;
          finishRead(true);
        }
        if (!open) break;
        readMore();
        if (!open) break;
      }
      if (pending) {
        CancelIo(pipe.ours);
        DWORD ignored;
        GetOverlappedResult(pipe.ours, &reading, &ignored, TRUE);
      }
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  end.status = static_cast<int>(code);
  SetConsoleCtrlHandler(WatchEvent, FALSE);
  SetEvent(childOver);
  if (reading.hEvent != nullptr) CloseHandle(reading.hEvent);
  CloseHandle(process.hProcess);
  if (job != nullptr) CloseHandle(job);
  deliver.RethrowHeld();
  return end;
}

}  // namespace lv::host
