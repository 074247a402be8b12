// Building and comparing environment blocks for launcher runs.
#include "tests/harness/harness.h"

#include <cctype>
#include <cstdio>

namespace {

// An empty name never matches. Otherwise '=' must follow directly after the name, so "PATH"
// matches "path=x" but not "PATHEXT=x".
bool same_name(const std::string& entry, const std::string& name) {
  if (name.empty() || entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (size_t i = 0; i < name.size(); i++)
    if (std::tolower(static_cast<unsigned char>(entry[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// An entry without '=' is treated as all name.
std::string upper_name(const std::string& entry) {
  size_t equals = entry.find('=');
  std::string name = entry.substr(0, equals == std::string::npos ? entry.size() : equals);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::vector<std::string> base_env(const std::string& report_path) {
  // Wine needs nothing in the block: it adds its own entries to every process it
  // starts. SystemRoot and SystemDrive are what a Windows process expects.
  return {"SystemRoot=C:\\windows", "SystemDrive=C:", "PROBE_REPORT=" + report_path};
}

// The name is upper-cased and then compared exactly. A WINEDLLDIR name needs at least one digit
// after it and only digits: "WINEDLLDIR0" matches, while "WINEDLLDIR" and "WINEDLLDIRX" do not.
bool is_wine_entry(const std::string& entry) {
  std::string name = upper_name(entry);
  static const char* const names[] = {"WINEDATADIR",  "WINEHOMEDIR",    "WINECONFIGDIR", "WINELOADER",
                                      "WINEUSERNAME", "WINEUSERLOCALE", "SYSTEMDRIVE",   "SYSTEMROOT"};
  for (const char* wine : names)
    if (name == wine) return true;
  if (name.size() > 10 && name.compare(0, 10, "WINEDLLDIR") == 0) {
    for (size_t i = 10; i < name.size(); i++)
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
  }
  return false;
}

bool is_test_tag_entry(const std::string& entry) { return same_name(entry, test_tag_name); }

// Kept entries stay in their order; all entries that match are removed.
std::vector<std::string> without_wine_entries(const std::vector<std::string>& block) {
  std::vector<std::string> out;
  for (const std::string& entry : block)
    if (!is_wine_entry(entry) && !is_test_tag_entry(entry)) out.push_back(entry);
  return out;
}

// The replacement is written with the caller's spelling of the name, so putting "path" over
// "PATH=x" leaves "path=value" in that slot. Later duplicates are not changed.
void env_put(std::vector<std::string>* env, const std::string& name, const std::string& value) {
  for (std::string& entry : *env) {
    if (same_name(entry, name)) {
      entry = name + "=" + value;
      return;
    }
  }
  env->push_back(name + "=" + value);
}

void env_drop(std::vector<std::string>* env, const std::string& name) {
  std::vector<std::string> kept;
  for (const std::string& entry : *env)
    if (!same_name(entry, name)) kept.push_back(entry);
  *env = kept;
}

// Works byte by byte, so a multi-byte character gives two hex digits per byte. "joe" becomes
// "6a6f65" and an empty name gives "". digits holds two hex digits and the terminating NUL.
std::string user_tag(const std::string& user_name) {
  std::string tag;
  char digits[3];
  for (unsigned char c : user_name) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    tag += digits;
  }
  return tag;
}
