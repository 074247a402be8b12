/*
 * Bridges the security tests to Wine's Unix side and reads back Windows security descriptors.
 * unix_shell runs a script as a /bin/sh process, building its command with unix_path and
 * shell_quote and getting the exit status back through a scratch file. The SID and DACL readers
 * turn descriptors into strings and plain entries, which trusted_sid, foreign_grants and
 * writable_by_others judge against the user, SYSTEM and Administrators.
 */
#include "tests/security/security_support.h"

#include "tests/harness/harness.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

const char* const other_uid = "4242";

std::string unix_path(const std::string& windows_path) {
  std::string p = windows_path;
  // Only a Z: prefix is stripped, in either case; a path on another drive keeps its letter, so
  // C:\x becomes C:/x.
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string shell_quote(const std::string& text) {
  std::string q = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool unix_shell(const std::string& script, std::string* why) {
  // Wine neither waits for a Unix child nor passes its exit status back through the
  // process object: the script's status goes through a file, which is waited for.
  std::string status = scratch_path("e2e/unix-shell-status-" + std::to_string(GetCurrentProcessId()) + ".txt");
  // A status file left by an earlier call would otherwise be read as this script's result.
  DeleteFileA(status.c_str());
  // The script's own output goes to /dev/null; its status is written under a .tmp name and renamed
  // into place, so the poll below never reads a half-written file.
  std::string inner = "(" + script + ") </dev/null >/dev/null 2>&1; echo $? >" +
                      shell_quote(unix_path(status) + ".tmp") + " && mv " + shell_quote(unix_path(status) + ".tmp") +
                      " " + shell_quote(unix_path(status));
  // The whole inner command goes inside double quotes for sh -c, so one within it would end the
  // argument early.
  if (inner.find('"') != std::string::npos) {
    *why = "script holds a double quote";
    return false;
  }
  std::string command = "Z:\\bin\\sh -c \"" + inner + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (!CreateProcessA("Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    *why = "cannot start /bin/sh from Wine (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::string text;
  // Polls every 10 ms for up to 30 seconds; if the file never appears, text stays empty.
  for (int waited_ms = 0; waited_ms < 30000 && !read_file(status, &text); waited_ms += 10) Sleep(10);
  DeleteFileA(status.c_str());
  // Only exactly "0\n" is success; any other status is reported without its newline, as in "status
  // 1 for: chown ...".
  if (text != "0\n") {
    *why = (text.empty() ? std::string("no status from /bin/sh") : "status " + text.substr(0, text.size() - 1)) +
           " for: " + script;
    return false;
  }
  return true;
}

static std::string sid_text(PSID sid) {
  char* text = nullptr;
  if (!sid || !ConvertSidToStringSidA(sid, &text)) return "";
  std::string s = text;
  LocalFree(text);
  return s;
}

std::string token_user_sid() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  // Room for the TOKEN_USER header plus the largest SID, which GetTokenInformation stores after it
  // and to which User.Sid points.
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD got = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got);
  CloseHandle(token);
  return ok ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : "";
}

std::string owner_sid(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                            &sd) != ERROR_SUCCESS)
    return "";
  // owner points inside sd, so it is converted before sd is freed.
  std::string s = sid_text(owner);
  LocalFree(sd);
  return s;
}

bool read_dacl(const std::string& path, std::vector<ace_entry>* entries, bool* null_dacl) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS)
    return false;
  entries->clear();
  *null_dacl = dacl == nullptr;
  for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
    void* ace;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    ace_entry e;
    e.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Allowed and denied entries share this layout, so one cast reads the SID and mask of both.
      auto* plain = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      e.sid = sid_text(&plain->SidStart);
      e.mask = plain->Mask;
    } else {
      // Any other entry type becomes a full grant to a pseudo account "type N", which never passes
      // as trusted.
      e.sid = "type " + std::to_string(header->AceType);
      e.allow = true;  // counted as a grant to an unknown account
      e.mask = ~0ul;
    }
    entries->push_back(e);
  }
  LocalFree(sd);
  return true;
}

bool trusted_sid(const std::string& sid) {
  // The user's SID is looked up again on each call; S-1-5-18 and S-1-5-32-544 are the well-known
  // SIDs of SYSTEM and Administrators.
  return sid == token_user_sid() || sid == "S-1-5-18" || sid == "S-1-5-32-544";
}

std::string foreign_grants(const std::string& path) {
  std::vector<ace_entry> entries;
  bool null_dacl = false;
  if (!read_dacl(path, &entries, &null_dacl)) return "unreadable access list\n";
  if (null_dacl) return "no access list: open to everyone\n";
  std::string out;
  for (const ace_entry& e : entries) {
    // Denied entries only take access away, so only allowed entries naming an untrusted account
    // are reported.
    if (!e.allow || trusted_sid(e.sid)) continue;
    char mask[16];
    snprintf(mask, sizeof mask, "0x%lx", e.mask);
    out += "grants " + std::string(mask) + " to " + e.sid + "\n";
  }
  return out;
}

bool writable_by_others(const std::string& path) {
  std::vector<ace_entry> entries;
  bool null_dacl = false;
  // An unreadable list counts as not writable here, whereas foreign_grants reports it as a
  // problem.
  if (!read_dacl(path, &entries, &null_dacl)) return false;
  if (null_dacl) return true;
  for (const ace_entry& e : entries)
    if (e.allow && !trusted_sid(e.sid) && (e.mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)))
      return true;
  return false;
}
