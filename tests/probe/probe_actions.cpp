// PROBE_ACTIONS: what a test asks the interpreter to do inside its private directory.
#include "tests/probe/probe.h"

#include <windows.h>

#include <direct.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool write_small_file(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fputs("probe file\n", file) >= 0;
  return std::fclose(file) == 0 && ok;
}

// Waits for path to appear, at most ms milliseconds; false when it did not.
bool await_file(const std::string& path, unsigned ms) {
  size_t cut = path.find_last_of('\\');
  std::string dir = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
  HANDLE change = FindFirstChangeNotificationA(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  ULONGLONG until = GetTickCount64() + ms;
  bool found = false;
  for (;;) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      found = true;
      break;
    }
    ULONGLONG now = GetTickCount64();
    if (now >= until) break;
    // A notification ends the wait at once; a file made from the Unix side may be missed
    // by it, so the wait is cut short now and then to look again.
    DWORD left = static_cast<DWORD>(until - now);
    DWORD step = left < 200 ? left : 200;
    if (change == INVALID_HANDLE_VALUE) {
      Sleep(step);
    } else if (WaitForSingleObject(change, step) == WAIT_OBJECT_0) {
      FindNextChangeNotification(change);
    }
  }
  if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  return found;
}

// The directory for holder copies: PROBE_HOLDER_DIR, else the parent of temp_dir, so
// that no running holder image stands inside the private directory.
std::string holder_dir_for(const std::string& temp_dir) {
  if (const char* dir = std::getenv("PROBE_HOLDER_DIR"); dir && *dir) return dir;
  size_t cut = temp_dir.find_last_of("\\/");
  return cut == std::string::npos || cut == 0 ? std::string(".") : temp_dir.substr(0, cut);
}

// Sets the event a test created under this name: the probe has got this far.
bool set_named_event(const std::string& name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!event) return false;
  bool ok = SetEvent(event) != 0;
  CloseHandle(event);
  return ok;
}

volatile LONG caught_event = -1;
HANDLE caught = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  InterlockedExchange(&caught_event, static_cast<LONG>(event));
  SetEvent(caught);
  return TRUE;
}

// An application that catches Ctrl-C to finish its work: waits (at most a minute) for a
// console event, reports it and exits with status.
bool catch_console_event(int status, const std::string& ready_name) {
  caught = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!caught || !SetConsoleCtrlHandler(on_console_event, TRUE)) return false;
  if (!set_named_event(ready_name)) return false;
  if (WaitForSingleObject(caught, 60000) != WAIT_OBJECT_0) return false;
  std::printf("caught console event %ld\n", static_cast<long>(caught_event));
  std::fflush(stdout);
  std::exit(status);
}

void run_one(const std::string& action, const std::string& temp_dir) {
  size_t colon = action.find(':');
  std::string verb = action.substr(0, colon);
  std::string rest = colon == std::string::npos ? std::string() : action.substr(colon + 1);
  std::string path = temp_dir + "\\" + rest;
  bool ok = true;

  if (verb == "mkdir") {
    ok = _mkdir(path.c_str()) == 0;
  } else if (verb == "write") {
    ok = write_small_file(path);
  } else if (verb == "readonly") {
    ok = write_small_file(path) && _chmod(path.c_str(), _S_IREAD) == 0;
  } else if (verb == "hold") {
    size_t last = rest.rfind(':');
    if (last == std::string::npos) {
      ok = false;
    } else {
      std::string target = temp_dir + "\\" + rest.substr(0, last);
      unsigned ms = static_cast<unsigned>(std::strtoul(rest.c_str() + last + 1, nullptr, 10));
      ok = start_holder(target, ms, holder_dir_for(temp_dir));
    }
  } else if (verb == "orphan") {
    ok = start_orphan(static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 10)));
  } else if (verb == "load") {
    // The library stays loaded until the probe exits.
    bool loaded = LoadLibraryA(rest.c_str()) != nullptr;
    std::printf("%s %s\n", loaded ? "loaded" : "cannot load", rest.c_str());
    std::fflush(stdout);
  } else if (verb == "chatter") {
    // Both streams in turns, far more than a pipe holds: a reader that drains one
    // stream at a time would stall the probe.
    unsigned long left = std::strtoul(rest.c_str(), nullptr, 10);
    std::string out_piece(4096, 'o'), err_piece(4096, 'e');
    while (left > 0) {
      size_t n = left < out_piece.size() ? left : out_piece.size();
      std::fwrite(out_piece.data(), 1, n, stdout);
      std::fwrite(err_piece.data(), 1, n, stderr);
      left -= n;
    }
    std::fflush(stdout);
  } else if (verb == "await") {
    size_t last = rest.rfind(':');
    ok = last != std::string::npos &&
         await_file(temp_dir + "\\" + rest.substr(0, last),
                    static_cast<unsigned>(std::strtoul(rest.c_str() + last + 1, nullptr, 10)));
  } else if (verb == "ready") {
    ok = set_named_event(rest);
  } else if (verb == "catch") {
    size_t last = rest.rfind(':');
    ok = last != std::string::npos &&
         catch_console_event(static_cast<int>(std::strtol(rest.c_str(), nullptr, 10)), rest.substr(last + 1));
  } else if (verb == "leave") {
    unsigned long pid = 0;
    std::string held = holder_dir_for(temp_dir) + "\\left-" + std::to_string(GetCurrentProcessId());
    ok = start_holder(held, static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 10)), holder_dir_for(temp_dir),
                      &pid);
    if (ok) std::printf("left %lu\n", pid);
    std::fflush(stdout);
  } else if (verb == "sleep") {
    Sleep(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
  } else {
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "probe: action failed: %s\n", action.c_str());
}

}  // namespace

void run_probe_actions(const std::string& actions, const std::string& temp_dir) {
  size_t start = 0;
  while (start <= actions.size()) {
    size_t end = actions.find(';', start);
    if (end == std::string::npos) end = actions.size();
    if (end > start) run_one(actions.substr(start, end - start), temp_dir);
    start = end + 1;
  }
}
