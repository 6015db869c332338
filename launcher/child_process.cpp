/*
 * Starts a child program with stdout and stderr merged into one pipe and NUL as stdin, then lets
 * the caller read that output, wait for the exit, and close or kill the child. StartProcess
 * resolves argv[0] through the PATH of the environment the child will get and builds the command
 * line, going through cmd.exe for .cmd and .bat files. It fills the ChildProcess that every later
 * call reads; ReadOutput, WaitProcess, CloseProcess and KillProcess share its handles and its
 * exited flag. With kill_tree, the child runs in a job that is killed on close, and a watcher
 * thread follows the job's members until the child ends; the destructor joins that thread, so
 * WaitProcess must come first.
 */
#include "child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <set>

#include "environment.h"
#include "probes.h"

namespace fs = std::filesystem;

namespace {

// Pairs a process exit status with readable text; FaultName looks statuses up in kFaults by exact
// match.
struct FaultEntry {
  uint32_t status;
  const char* name;
};

constexpr FaultEntry kFaults[] = {
    {0xC0000005u, "access violation"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000094u, "integer divide by zero"},
    {0xC00000FDu, "stack overflow"},
    {0xC0000135u, "a DLL is missing"},
    {0xC0000142u, "a DLL failed to start"},
    {0xC0000374u, "heap corruption"},
    {0xC0000409u, "fail fast / stack buffer overrun"},
};

// The control-C exit status: it lies in the fault range, but WaitProcess reports it as an ordinary
// exit code.
constexpr uint32_t kControlCExit = 0xC000013Au;

// Lowers only A to Z, so comparisons don't depend on the locale; every other unit passes
// unchanged.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Orders environment entries case-insensitively in ASCII, unit by unit, so "a=1" sorts before
// "B=2" although 'B' < 'a' in plain order.
bool EntryLess(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](wchar_t x, wchar_t y) { return LowerAscii(x) < LowerAscii(y); });
}

std::wstring LowerExtension(const fs::path& path) {
  std::wstring ext = path.extension().native();
  for (auto& c : ext) c = LowerAscii(c);
  return ext;
}

// cmd.exe acts on these even inside double quotes (variable expansion) or cannot carry them
// at all; a batch program never gets an argument holding one.
bool UnsafeForBatch(const std::wstring& text) { return text.find_first_of(L"\"%!\r\n") != std::wstring::npos; }

// An argument between double quotes by the Windows rules: backslashes before a quote and at
// the end are doubled, a quote is escaped.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A quote gets twice the pending backslashes plus one, any other character just the pending
    // ones: a\"b becomes a\\\"b.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// QuoteArg, but always between double quotes, so that cmd.exe takes & | < > ^ ( ) as plain
// characters.
void QuoteAlways(std::wstring& line, const std::wstring& argument) {
  // Arguments are separated by one space; the first goes in with none.
  if (!line.empty()) line += L' ';
  AppendQuoted(line, argument);
}

// Takes PATH from the child's own environment when one is given, matching the key in any case.
// std::map order tries "PATH" before "Path" and "path", and moves to the next spelling only when
// the previous list found nothing. Without such a key, or when no list finds the program, the
// launcher's own PATH is searched.
fs::path FindForRequest(const StartRequest& request, const std::string& name) {
  if (request.env) {
    for (const auto& [key, value] : *request.env) {
      if (key.size() != 4 || LowerAscii(key[0]) != L'p' || LowerAscii(key[1]) != L'a' ||
          LowerAscii(key[2]) != L't' || LowerAscii(key[3]) != L'h')
        continue;
      fs::path found = FindInPathList(name, Utf8ToWide(value));
      if (!found.empty()) return found;
    }
  }
  return FindInPathList(name, GetEnvW(L"PATH"));
}

}  // namespace

// Linear scan of kFaults; any status not listed gets the generic text.
const char* FaultName(uint32_t status) {
  for (const auto& entry : kFaults)
    if (entry.status == status) return entry.name;
  return "a fault";
}

// Converts each pair to name=value in UTF-16 and sorts them case-insensitively; each entry ends in
// one zero unit and the block in one more. Example: {B:2, a:1} gives a=1\0B=2\0\0.
std::wstring MakeEnvironmentBlock(const EnvMap& env) {
  std::vector<std::wstring> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env) entries.push_back(Utf8ToWide(name) + L"=" + Utf8ToWide(value));
  std::sort(entries.begin(), entries.end(), EntryLess);
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty environment still needs its terminator: two zero units.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A non-empty argument with no space, tab, newline, vertical tab or quote goes in bare. Anything
// else, including an empty argument (written as ""), is quoted so it stays one argument.
void QuoteArg(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  AppendQuoted(line, argument);
}

// On failure, returns false with error set and child untouched; every handle made up to that point
// has been closed again.
bool StartProcess(ChildProcess& child, const StartRequest& request, std::string& error) {
  // An empty argv searches for an empty name, which FindInPathList turns down at once.
  const std::string name = request.argv.empty() ? std::string() : request.argv[0];
  const fs::path program = FindForRequest(request, name);
  if (program.empty()) {
    error = "Couldn't find " + (request.argv.empty() ? std::string("?") : name) + " (is it installed?)";
    return false;
  }

  std::wstring application = program.native();
  std::wstring line;
  // Batch files run under the interpreter named by ComSpec. Every part is quoted, and the start is
  // refused if any part holds a character cmd.exe would still act on.
  const bool batch = LowerExtension(program) == L".cmd" || LowerExtension(program) == L".bat";
  if (batch) {
    std::wstring inner;
    // The program's own path is taken with /v:off, so only "%" could act in it.
    bool unsafe = program.native().find(L'%') != std::wstring::npos;
    QuoteAlways(inner, program.native());
    for (size_t i = 1; i < request.argv.size(); ++i) {
      std::wstring argument = Utf8ToWide(request.argv[i]);
      unsafe = unsafe || UnsafeForBatch(argument);
      QuoteAlways(inner, argument);
    }
    if (unsafe) {
      error = "Couldn't start " + WideToUtf8(program.native()) +
              " (a batch program can't safely take an argument with \", %, !, or a line break)";
      return false;
    }
    application = GetEnvW(L"ComSpec");
    // /d skips AutoRun commands and /v:off keeps ! literal. /s with /c makes cmd.exe strip only
    // the outer pair of quotes around inner, leaving each argument's own quotes intact.
    line = L"cmd.exe /d /v:off /s /c \"" + inner + L"\"";
  } else {
    // argv[0] is replaced by the resolved path, so the child sees the full path as its first
    // argument.
    QuoteArg(line, program.native());
    for (size_t i = 1; i < request.argv.size(); ++i) QuoteArg(line, Utf8ToWide(request.argv[i]));
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // ReadOutput looks at the pipe every 10 ms when it is empty: a large pipe lets a chatty
  // child (a build) write on meanwhile instead of stalling on a full default-size pipe.
  if (!CreatePipe(&read_end, &write_end, &inheritable, 1 << 20)) {
    error = "Couldn't make a pipe";
    return false;
  }
  // The read end stays with the launcher alone; the child gets just the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // With NUL as stdin, a child that reads input sees end of file instead of waiting. If NUL can't
  // be opened, the child gets no stdin handle and only the pipe is inherited.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                           0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) nul = nullptr;

  HANDLE inherited[2] = {write_end, nul};
  const DWORD inherited_count = nul ? 2 : 1;
  SIZE_T attribute_size = 0;
  // This first call only reports the buffer size a one-attribute list needs; the second call fills
  // the list in.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_buffer(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  // Limits inheritance to the pipe's write end and NUL, so the launcher's other inheritable
  // handles don't reach the child. If building the list fails, the child is started without it and
  // inherits every inheritable handle.
  bool have_attributes = InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
                         UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                   inherited_count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul;
  startup.StartupInfo.hStdOutput = write_end;
  startup.StartupInfo.hStdError = write_end;
  startup.lpAttributeList = have_attributes ? attributes : nullptr;

  std::wstring block;
  if (request.env) block = MakeEnvironmentBlock(*request.env);
  // The process starts suspended so it is in its job before it can start anything. It also gets a
  // new process group, no console window, and a UTF-16 environment block to match
  // MakeEnvironmentBlock.
  const DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
  std::wstring cwd = request.cwd.native();
  PROCESS_INFORMATION info{};
  // A null environment lets the child inherit the launcher's; an empty cwd keeps the launcher's
  // current folder.
  BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                request.env ? block.data() : nullptr, cwd.empty() ? nullptr : cwd.c_str(),
                                &startup.StartupInfo, &info);
  DWORD start_error = started ? 0 : GetLastError();

  if (have_attributes) DeleteProcThreadAttributeList(attributes);
  // The launcher's copy of the write end must be closed here. Otherwise the pipe never breaks
  // after the child and its descendants exit, and ReadOutput would never return -1.
  CloseHandle(write_end);
  if (nul) CloseHandle(nul);

  if (!started) {
    CloseHandle(read_end);
    error = "Couldn't start " + WideToUtf8(program.native()) + " (error " + std::to_string(start_error) + ")";
    return false;
  }

  // A failure to create or assign the job is not an error: the child runs anyway, job stays null,
  // and KillProcess then ends only the process itself.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job) {
    if (request.kill_tree) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }
    if (!AssignProcessToJobObject(job, info.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  PowerThrottlingOff(info.hProcess);
  // The child starts running only here, once it is already in the job.
  ResumeThread(info.hThread);

  // The watcher gets its own duplicated handles and closes them itself, so it never depends on the
  // ChildProcess handles that the destructor closes after joining.
  if (request.kill_tree && job) {
    HANDLE self = GetCurrentProcess();
    HANDLE job_copy = nullptr;
    HANDLE process_copy = nullptr;
    bool ok = DuplicateHandle(self, job, self, &job_copy, 0, FALSE, DUPLICATE_SAME_ACCESS) &&
              DuplicateHandle(self, info.hProcess, self, &process_copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (ok) {
      child.watcher = std::thread(WatchJob, job_copy, process_copy);
    } else if (job_copy) {
      CloseHandle(job_copy);
    }
  }

  CloseHandle(info.hThread);
  child.process = info.hProcess;
  child.job = job;
  child.pid = info.dwProcessId;
  child.pipe = read_end;
  return true;
}

// Once a second until process ends, lists the job's members and calls PowerThrottlingOff on each
// process id not seen before. It owns both handles and closes them on the way out.
void WatchJob(HANDLE job, HANDLE process) {
  alignas(JOBOBJECT_BASIC_PROCESS_ID_LIST) unsigned char buffer[8208];
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer);
  std::set<ULONG_PTR> remembered;
  std::deque<ULONG_PTR> order;
  for (;;) {
    BOOL ok = QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, sizeof(buffer), nullptr);
    // With ERROR_MORE_DATA the buffer still holds a partial list, which is used as far as it goes.
    if (ok || GetLastError() == ERROR_MORE_DATA) {
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        ULONG_PTR id = list->ProcessIdList[i];
        if (!remembered.insert(id).second) continue;
        order.push_back(id);
        if (HANDLE member = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(id))) {
          PowerThrottlingOff(member);
          CloseHandle(member);
        }
      }
      // Keeps the set of seen ids bounded: past 4096 ids the oldest 2048 are forgotten, so such an
      // id is handled again if it shows up later.
      if (remembered.size() > 4096) {
        for (int i = 0; i < 2048; ++i) {
          remembered.erase(order.front());
          order.pop_front();
        }
      }
    }
    // Any result other than a timeout ends the loop, whether the child exited or the wait failed.
    if (WaitForSingleObject(process, 1000) != WAIT_TIMEOUT) break;
  }
  CloseHandle(job);
  CloseHandle(process);
}

// Returns the bytes read (1 to size), 0 when nothing arrived within wait_ms, or -1 once the pipe
// is broken or closed. It polls every 10 ms rather than blocking in ReadFile, and with wait_ms 0
// it peeks once. Reading no more than what is waiting keeps ReadFile from blocking.
int32_t ReadOutput(ChildProcess& child, char* buffer, uint32_t size, uint32_t wait_ms) {
  if (!child.pipe) return -1;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(child.pipe, nullptr, 0, nullptr, &waiting, nullptr)) break;
    if (waiting > 0) {
      DWORD read = 0;
      if (ReadFile(child.pipe, buffer, std::min<DWORD>(waiting, size), &read, nullptr) && read > 0)
        return static_cast<int32_t>(read);
      break;
    }
    if (GetTickCount64() - start >= wait_ms) return 0;
    Sleep(10);
  }
  // A broken pipe is closed and forgotten, so every later call returns -1 at once.
  CloseHandle(child.pipe);
  child.pipe = nullptr;
  return -1;
}

// Blocks until the child ends, then decodes its status. Only the first call reports anything; a
// later call, or one on a child never started, gets a zeroed ExitResult.
ExitResult WaitProcess(ChildProcess& child) {
  ExitResult result;
  if (!child.process || child.exited.load()) return result;
  WaitForSingleObject(child.process, INFINITE);
  child.exited.store(true);
  DWORD status = 0;
  GetExitCodeProcess(child.process, &status);
  result.raw_code = status;
  // Statuses from 0xC0000000 up count as faults, except the control-C exit. A fault gets exit_code
  // 0 and text such as 0xC0000005 (access violation).
  if (status >= 0xC0000000u && status != kControlCExit) {
    result.faulted = true;
    result.exit_code = 0;
    char text[64];
    std::snprintf(text, sizeof(text), "0x%08lX (%s)", static_cast<unsigned long>(status), FaultName(status));
    result.fault_text = text;
  } else {
    result.exit_code = static_cast<int32_t>(status);
  }
  return result;
}

namespace {
struct CloseState {
  DWORD pid;
  int count;
};
}  // namespace

// Runs for each top-level window: posts WM_CLOSE to each visible one owned by the child's pid and
// counts them. Returning TRUE keeps the enumeration going over all windows.
BOOL CALLBACK CloseWindowsOfPid(HWND window, LPARAM state_pointer) {
  auto* state = reinterpret_cast<CloseState*>(state_pointer);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == state->pid && IsWindowVisible(window)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    ++state->count;
  }
  return TRUE;
}

// Asks first: if the child itself owns a visible top-level window, WM_CLOSE is posted and nothing
// more happens. Only a child with no such window is killed, and its descendants' windows are never
// looked at.
void CloseProcess(ChildProcess& child) {
  if (!child.process || child.exited.load()) return;
  CloseState state{child.pid, 0};
  EnumWindows(CloseWindowsOfPid, reinterpret_cast<LPARAM>(&state));
  if (state.count != 0) return;
  KillProcess(child);
}

void KillProcess(ChildProcess& child) {
  if (!child.process || child.exited.load()) return;
  // With a job, the whole tree ends with exit code 1; without one, only the child process ends.
  if (child.job) {
    TerminateJobObject(child.job, 1);
  } else {
    TerminateProcess(child.process, 1);
  }
}

bool ChildRunning(const ChildProcess& child) { return child.process && !child.exited.load(); }

uint32_t ChildPid(const ChildProcess& child) { return child.pid; }

// Joins the watcher first. It returns only after the child has ended, so destroying a running
// child with a watcher blocks here.
ChildProcess::~ChildProcess() {
  if (watcher.joinable()) watcher.join();
  if (pipe) CloseHandle(pipe);
  if (process) CloseHandle(process);
  if (job) CloseHandle(job);
}
