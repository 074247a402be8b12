#include "tests/fatal/box_watch.h"

#include "tests/harness/wide.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>

namespace {

std::string utf8_of(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string window_text(HWND window) {
  int n = GetWindowTextLengthW(window);
  if (n <= 0) return "";
  std::wstring text(n + 1, L'\0');
  n = GetWindowTextW(window, text.data(), n + 1);
  text.resize(n > 0 ? n : 0);
  return utf8_of(text);
}

// The process and those below it: a packed program's box comes from its interpreter,
// the launcher's child.
std::vector<DWORD> process_tree(DWORD root) {
  std::vector<DWORD> tree{root};
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return tree;
  std::vector<std::pair<DWORD, DWORD>> parents;  // process, parent
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    parents.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
  CloseHandle(snapshot);
  for (size_t i = 0; i < tree.size(); i++)
    for (const auto& [process, parent] : parents)
      if (parent == tree[i] && std::count(tree.begin(), tree.end(), process) == 0) tree.push_back(process);
  return tree;
}

struct search {
  std::vector<DWORD> processes;
  const std::vector<HWND>* closed;
  HWND found = nullptr;
};

// A visible dialog window of the processes that is not one already closed.
BOOL CALLBACK find_box(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[32];
  if (std::count(s->processes.begin(), s->processes.end(), owner) == 0 || !IsWindowVisible(window) ||
      !GetClassNameW(window, name, 32) || std::wcscmp(name, L"#32770") != 0 ||
      std::count(s->closed->begin(), s->closed->end(), window))
    return TRUE;
  s->found = window;
  return FALSE;
}

// The box's message: the static control that carries text (the icon's carries none).
BOOL CALLBACK find_text(HWND child, LPARAM param) {
  wchar_t name[32];
  if (!GetClassNameW(child, name, 32) || _wcsicmp(name, L"Static") != 0) return TRUE;
  std::string text = window_text(child);
  if (text.empty()) return TRUE;
  *reinterpret_cast<std::string*>(param) = text;
  return FALSE;
}

// Reads and closes each box the process or one below it shows, until it ends or
// timeout_ms has passed.
// Nothing signals that another process has shown a window: the search is repeated,
// paced by a wait on the process, which ends at once when it exits.
std::vector<box> watch_boxes(DWORD pid, HANDLE process, DWORD timeout_ms) {
  std::vector<box> seen;
  std::vector<HWND> closed;
  ULONGLONG until = GetTickCount64() + timeout_ms;
  while (GetTickCount64() < until) {
    search s{process_tree(pid), &closed};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&s));
    if (s.found) {
      box b{window_text(s.found), ""};
      EnumChildWindows(s.found, find_text, reinterpret_cast<LPARAM>(&b.text));
      seen.push_back(b);
      closed.push_back(s.found);
      PostMessageW(s.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      continue;
    }
    if (WaitForSingleObject(process, 20) != WAIT_TIMEOUT) break;
  }
  return seen;
}

}  // namespace

std::string variable(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

watched_run run_watched(const std::string& program, const std::vector<std::string>& args, run_options options,
                        bool wide) {
  watched_run w;
  options.env.push_back("DISPLAY=" + variable("DISPLAY"));
  options.timeout_ms = 90000;
  options.while_running = [&](unsigned long pid, void* process) {
    w.boxes = watch_boxes(pid, static_cast<HANDLE>(process), 80000);
  };
  w.result = wide ? run_wide(program, args, options) : run(program, args, options);
  return w;
}

void Sink::SetUp() {
  ASSERT_FALSE(variable("DISPLAY").empty()) << "no DISPLAY: run through with_display.sh";
  // Wine's desktop process starts with the first program that needs it. Started by a
  // launcher it would run in that launcher's job and count as the test's leftover: this
  // program, which runs in no job, asks for the desktop first.
  ASSERT_NE(GetDesktopWindow(), nullptr);
}
