// A small Windows program that tests start as a child. It carries out the actions named on
// its command line, in order:
//   out TEXT        print TEXT and "\n"          outcrlf TEXT   print TEXT and "\r\n"
//   outraw TEXT     print TEXT, no line end      err TEXT       print TEXT and "\n" on stderr
//   outnul TEXT     print TEXT and a NUL byte (records of git's "-z" listings)
//   lines N P       print N lines "P1".."PN"     bytes N        print N bytes in lines of 100
//   cat FILE        print FILE's bytes as they are
//   exit CODE       end with CODE (decimal or 0x hex, NTSTATUS values too, without crashing)
//   sleep MS        wait MS milliseconds
//   argv-to FILE ...    write every argument (as Windows splits the command line), NUL-separated,
//                       to FILE; the rest of the line is not read as actions
//   env-to FILE     write the environment block, NUL-separated
//   cwd-to FILE     write the working folder       pid-to FILE    write the process id
//   grandchild MS FILE       start a copy that sleeps MS, not holding the output; its pid to FILE
//   grandchild-pipe MS FILE  the same, but the copy inherits (and keeps open) the output pipe
//   close-output    close standard output and error
//   hold FILE       open FILE (made when missing) as git holds its lock files: for writing,
//                   shared for reading and writing but not for deletion, until the process ends
//   window TITLE    show a window and wait until it is asked to close
//   stubborn-window TITLE   show a window that ignores being asked to close; wait until killed
//
// Copied under another name (git.exe, curl.exe, ...) it stands in for that program: it appends
// its arguments, tab-separated, as one line to NAME.calls beside itself, and answers from
// NAME.scenario beside itself, whose lines read "PATTERN => ACTIONS": the first line whose
// PATTERN is "*" or occurs in the arguments joined by blanks is carried out. Words in ACTIONS
// are split at blanks; double quotes group words.
//
// With a NAME.bridge file beside it ("PORT TOKEN", written by the tests' MakeBridge), the copy
// runs the host's program NAME instead, through the bridge of tests/host/host_side.py: it sends
// the arguments, working folder and the variables that matter to these programs, with every
// path of the prefix's drives turned into a host path, then writes the program's output as it
// arrives and ends with its exit code (127 and a one-line reason when it could not be run).
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wine_paths.h"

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

std::string ReadAll(const std::wstring& path);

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
    } else if (action == L"cat") {
      Write(STD_OUTPUT_HANDLE, ReadAll(arg(++i)));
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
    } else if (action == L"hold") {
      // The handle stays open until the process ends.
      if (CreateFileW(arg(++i).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE) {
        Write(STD_ERROR_HANDLE, "testhelper: can't hold " + Utf8(arg(i)) + "\n");
        ExitProcess(98);
      }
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

// Whether text names a path of a drive ("X:\", "X:/", or either after "\\?\").
bool IsDrivePath(const std::wstring& text) {
  const size_t at = text.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
  return text.size() >= at + 3 && (text[at] | 0x20) >= L'a' && (text[at] | 0x20) <= L'z' && text[at + 1] == L':' &&
         (text[at + 2] == L'\\' || text[at + 2] == L'/');
}

std::string HostForm(const std::wstring& text) {
  if (!IsDrivePath(text)) return Utf8(text);
  std::string host = wine_paths::HostPathOf(text.rfind(L"\\\\?\\", 0) == 0 ? text.substr(4) : text);
  if (host.empty()) return Utf8(text);
  const wchar_t last = text.back();
  if ((last == L'\\' || last == L'/') && host.back() != '/') host += '/';
  return host;
}

// An argument as the host program gets it: a drive path, alone or as the value of an option
// ("--file=Z:\x"), becomes a host path; anything else passes unchanged.
std::string HostArg(const std::wstring& arg) {
  const size_t equals = arg.find(L'=');
  if (arg.rfind(L"-", 0) == 0 && equals != std::wstring::npos && IsDrivePath(arg.substr(equals + 1)))
    return Utf8(arg.substr(0, equals + 1)) + HostForm(arg.substr(equals + 1));
  return HostForm(arg);
}

// The variables that reach the host program; Windows' own (PATH, SystemRoot, ...) do not.
bool Carried(std::wstring name) {
  for (auto& c : name) c = (wchar_t)towupper(c);
  for (const wchar_t* prefix : {L"GIT_", L"TOLVARIN_", L"CURL_", L"PYTHON", L"CMAKE_", L"NINJA_"})
    if (name.rfind(prefix, 0) == 0) return true;
  for (const wchar_t* exact : {L"HOME", L"HTTP_PROXY", L"HTTPS_PROXY", L"FTP_PROXY", L"ALL_PROXY", L"NO_PROXY",
                               L"SSL_CERT_FILE", L"SSL_CERT_DIR", L"CC", L"CXX", L"CFLAGS", L"CXXFLAGS", L"LDFLAGS"})
    if (name == exact) return true;
  return false;
}

[[noreturn]] void BridgeFail(const std::string& reason) {
  Write(STD_ERROR_HANDLE, "bridge: " + reason + "\n");
  ExitProcess(127);
}

bool SendAll(SOCKET socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    int sent = send(socket, bytes.data() + done, (int)(bytes.size() - done), 0);
    if (sent <= 0) return false;
    done += sent;
  }
  return true;
}

bool ReceiveAll(SOCKET socket, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    int got = recv(socket, buffer + done, (int)(size - done), 0);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

void AppendField(std::string& body, const std::string& field) {
  const uint32_t size = (uint32_t)field.size();
  body.append(reinterpret_cast<const char*>(&size), 4);
  body += field;
}

// Whether stdout and stderr are one pipe, as the launcher gives its children: then the host
// program gets one pipe for both too, so that their order is kept.
bool OutputMerged() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (out == err) return true;
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  auto compare = reinterpret_cast<Compare>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase"), "CompareObjectHandles")));
  return compare && out && err && compare(out, err);
}

[[noreturn]] void Bridge(const std::wstring& self, const std::vector<std::wstring>& args) {
  const size_t slash = self.find_last_of(L"\\/");
  const size_t dot = self.find_last_of(L'.');
  std::wstring name = self.substr(slash + 1, dot - slash - 1);
  for (auto& c : name) c = (wchar_t)towlower(c);

  std::string port, token;
  {
    const std::string settings = ReadAll(self.substr(0, dot) + L".bridge");
    const size_t blank = settings.find(' ');
    port = settings.substr(0, blank);
    if (blank != std::string::npos) token = settings.substr(blank + 1, settings.find_first_of("\r\n", blank + 1) - blank - 1);
  }
  if (port.empty()) BridgeFail("no port in " + Utf8(name) + ".bridge");

  std::string body;
  AppendField(body, "tolvarin-bridge-1");
  AppendField(body, token);
  AppendField(body, Utf8(name));
  AppendField(body, OutputMerged() ? "1" : "0");
  std::wstring cwd(32768, L'\0');
  cwd.resize(GetCurrentDirectoryW((DWORD)cwd.size(), cwd.data()));
  AppendField(body, HostForm(cwd));
  AppendField(body, std::to_string(args.size() > 0 ? args.size() - 1 : 0));
  for (size_t i = 1; i < args.size(); ++i) AppendField(body, HostArg(args[i]));
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring line = entry;
    const size_t equals = line.find(L'=', 1);
    if (equals == std::wstring::npos || !Carried(line.substr(0, equals))) continue;
    AppendField(body, Utf8(line.substr(0, equals + 1)) + HostForm(line.substr(equals + 1)));
  }
  FreeEnvironmentStringsW(block);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) BridgeFail("no sockets");
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons((u_short)strtoul(port.c_str(), nullptr, 10));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket == INVALID_SOCKET || connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    BridgeFail("couldn't reach the host side on port " + port + " (run the tests through scripts/test)");
  const uint32_t size = (uint32_t)body.size();
  if (!SendAll(socket, std::string(reinterpret_cast<const char*>(&size), 4) + body))
    BridgeFail("lost the host side");

  std::string payload;
  for (;;) {
    char header[5];
    if (!ReceiveAll(socket, header, sizeof(header))) BridgeFail("lost the host side");
    uint32_t length = 0;
    memcpy(&length, header + 1, 4);
    payload.resize(length);
    if (length > 0 && !ReceiveAll(socket, payload.data(), length)) BridgeFail("lost the host side");
    if (header[0] == 'o') {
      Write(STD_OUTPUT_HANDLE, payload);
    } else if (header[0] == 'e') {
      Write(STD_ERROR_HANDLE, payload);
    } else if (header[0] == 'x' && length == 4) {
      int32_t code = 0;
      memcpy(&code, payload.data(), 4);
      closesocket(socket);
      ExitProcess((UINT)code);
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
    if (GetFileAttributesW((self.substr(0, self.find_last_of(L'.')) + L".bridge").c_str()) != INVALID_FILE_ATTRIBUTES)
      Bridge(self, args);
    StandIn(self, args);
    return 0;
  }
  Run(std::vector<std::wstring>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  return 0;
}
