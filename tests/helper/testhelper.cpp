// A small Windows program that tests start as a child. It carries out the actions named on
// its command line, in order:
//   out TEXT        print TEXT and "\n"          outcrlf TEXT   print TEXT and "\r\n"
//   outraw TEXT     print TEXT, no line end      err TEXT       print TEXT and "\n" on stderr
//   outnul TEXT     print TEXT and a NUL byte (records of git's "-z" listings)
//   lines N P       print N lines "P1".."PN"     bytes N        print N bytes in lines of 100
//   exit CODE       end with CODE (decimal or 0x hex, NTSTATUS values too, without crashing)
//   sleep MS        wait MS milliseconds
//   argv-to FILE ...    write every argument (as Windows splits the command line), NUL-separated,
//                       to FILE; the rest of the line is not read as actions
//   env-to FILE     write the environment block, NUL-separated
//   cwd-to FILE     write the working folder       pid-to FILE    write the process id
//   grandchild MS FILE       start a copy that sleeps MS, not holding the output; its pid to FILE
//   grandchild-pipe MS FILE  the same, but the copy inherits (and keeps open) the output pipe
//   close-output    close standard output and error
//   window TITLE    show a window and wait until it is asked to close
//   stubborn-window TITLE   show a window that ignores being asked to close; wait until killed
//
// Copied under another name (git.exe, curl.exe, ...) it stands in for that program: it appends
// its arguments, tab-separated, as one line to NAME.calls beside itself, and answers from
// NAME.scenario beside itself, whose lines read "PATTERN => ACTIONS": the first line whose
// PATTERN is "*" or occurs in the arguments joined by blanks is carried out. Words in ACTIONS
// are split at blanks; double quotes group words.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
  std::wstring out(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), size);
  return out;
}

void Write(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (!handle || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  size_t done = 0;
  while (done < text.size()) {
    if (!WriteFile(handle, text.data() + done, (DWORD)(text.size() - done), &written, nullptr)) return;
    done += written;
  }
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes, bool append = false) {
  HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
  CloseHandle(file);
}

std::wstring SelfPath() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), (DWORD)buffer.size()));
  return buffer;
}

std::vector<std::wstring> CommandLineArgs() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 0; i < count; ++i) args.push_back(list[i]);
  LocalFree(list);
  return args;
}

void StartCopy(DWORD sleep_ms, const std::wstring& pid_file, bool keep_pipe) {
  std::wstring line = L"\"" + SelfPath() + L"\" sleep " + std::to_wstring(sleep_ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Without the pipe the copy gets no standard handles at all, so that it cannot keep the
  // output open by inheriting them implicitly.
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (keep_pipe) {
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, keep_pipe ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    Write(STD_ERROR_HANDLE, "testhelper: couldn't start the grandchild\n");
    ExitProcess(90);
  }
  WriteFileBytes(pid_file, std::to_string(info.dwProcessId));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

bool ignore_close = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE && ignore_close) return 0;
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void ShowWindowAndWait(const std::wstring& title) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TolvarinTestHelper";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Carries out actions; returns when they are done (exit ends the process itself).
void Run(const std::vector<std::wstring>& words) {
  auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::wstring(); };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::wstring& action = words[i];
    if (action == L"out") {
      Write(STD_OUTPUT_HANDLE, Utf8(arg(++i)) + "\n");
    } else if (action == L"outcrlf") {
      Write(STD_OUTPUT_HANDLE, Utf8(arg(++i)) + "\r\n");
    } else if (action == L"outraw") {
      Write(STD_OUTPUT_HANDLE, Utf8(arg(++i)));
    } else if (action == L"outnul") {
      Write(STD_OUTPUT_HANDLE, Utf8(arg(++i)) + '\0');
    } else if (action == L"err") {
      Write(STD_ERROR_HANDLE, Utf8(arg(++i)) + "\n");
    } else if (action == L"lines") {
      long count = wcstol(arg(++i).c_str(), nullptr, 10);
      std::string prefix = Utf8(arg(++i));
      std::string chunk;
      for (long n = 1; n <= count; ++n) {
        chunk += prefix + std::to_string(n) + "\n";
        if (chunk.size() > 60000) {
          Write(STD_OUTPUT_HANDLE, chunk);
          chunk.clear();
        }
      }
      Write(STD_OUTPUT_HANDLE, chunk);
    } else if (action == L"bytes") {
      unsigned long long count = wcstoull(arg(++i).c_str(), nullptr, 10);
      std::string line(99, 'x');
      line += '\n';
      std::string chunk;
      while (count > 0) {
        size_t take = count < line.size() ? (size_t)count : line.size();
        chunk.append(line, 0, take);
        count -= take;
        if (chunk.size() > 60000) {
          Write(STD_OUTPUT_HANDLE, chunk);
          chunk.clear();
        }
      }
      Write(STD_OUTPUT_HANDLE, chunk);
    } else if (action == L"exit") {
      ExitProcess((UINT)wcstoul(arg(++i).c_str(), nullptr, 0));
    } else if (action == L"sleep") {
      Sleep((DWORD)wcstoul(arg(++i).c_str(), nullptr, 10));
    } else if (action == L"argv-to") {
      std::string bytes;
      for (const auto& a : CommandLineArgs()) bytes += Utf8(a) + '\0';
      WriteFileBytes(arg(i + 1), bytes);
      return;
    } else if (action == L"env-to") {
      std::string bytes;
      wchar_t* block = GetEnvironmentStringsW();
      for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) bytes += Utf8(entry) + '\0';
      FreeEnvironmentStringsW(block);
      WriteFileBytes(arg(++i), bytes);
    } else if (action == L"cwd-to") {
      std::wstring cwd(32768, L'\0');
      cwd.resize(GetCurrentDirectoryW((DWORD)cwd.size(), cwd.data()));
      WriteFileBytes(arg(++i), Utf8(cwd));
    } else if (action == L"pid-to") {
      WriteFileBytes(arg(++i), std::to_string(GetCurrentProcessId()));
    } else if (action == L"grandchild" || action == L"grandchild-pipe") {
      DWORD ms = (DWORD)wcstoul(arg(i + 1).c_str(), nullptr, 10);
      StartCopy(ms, arg(i + 2), action == L"grandchild-pipe");
      i += 2;
    } else if (action == L"close-output") {
      HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
      HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
      if (out && out != INVALID_HANDLE_VALUE) CloseHandle(out);
      if (err && err != out && err != INVALID_HANDLE_VALUE) CloseHandle(err);
      SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
      SetStdHandle(STD_ERROR_HANDLE, nullptr);
    } else if (action == L"window") {
      ShowWindowAndWait(arg(++i));
    } else if (action == L"stubborn-window") {
      ignore_close = true;
      ShowWindowAndWait(arg(++i));
    } else {
      Write(STD_ERROR_HANDLE, "testhelper: unknown action " + Utf8(action) + "\n");
      ExitProcess(99);
    }
  }
}

std::vector<std::wstring> SplitWords(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::wstring word;
  bool quoted = false, any = false;
  for (wchar_t c : text) {
    if (c == L'"') {
      quoted = !quoted;
      any = true;
    } else if ((c == L' ' || c == L'\t') && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

void StandIn(const std::wstring& self, const std::vector<std::wstring>& args) {
  const size_t dot = self.find_last_of(L'.');
  const std::wstring base = self.substr(0, dot);
  std::string call, joined;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) {
      call += '\t';
      joined += ' ';
    }
    call += Utf8(args[i]);
    joined += Utf8(args[i]);
  }
  WriteFileBytes(base + L".calls", call + "\n", true);

  const std::string scenario = ReadAll(base + L".scenario");
  size_t start = 0;
  while (start < scenario.size()) {
    size_t end = scenario.find('\n', start);
    if (end == std::string::npos) end = scenario.size();
    std::string line = scenario.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t arrow = line.find(" => ");
    if (line.empty() || line[0] == '#' || arrow == std::string::npos) continue;
    const std::string pattern = line.substr(0, arrow);
    if (pattern == "*" || joined.find(pattern) != std::string::npos) {
      Run(SplitWords(Wide(line.substr(arrow + 4))));
      return;
    }
  }
}

}  // namespace

int wmain(int, wchar_t**) {
  const std::vector<std::wstring> args = CommandLineArgs();
  const std::wstring self = SelfPath();
  const size_t slash = self.find_last_of(L"\\/");
  std::wstring file = self.substr(slash + 1);
  for (auto& c : file) c = (wchar_t)towlower(c);
  if (file != L"testhelper.exe") {
    StandIn(self, args);
    return 0;
  }
  Run(std::vector<std::wstring>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  return 0;
}
