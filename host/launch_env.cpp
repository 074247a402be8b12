/*
 * Builds launch_info through a caller's lookup function, so tests can feed it a map. The argument
 * count is validated before any QIR_ARGV_i is read, and argv[1] then decides which file holds the
 * archive.
 */
#include "host/launch_env.h"

#include "formats/archive_argument.h"

#include <cstdio>
#include <cstring>

namespace {

// A decimal count without sign or blanks, small enough to be an argument count.
int parse_count(const char* s, int* out) {
  // Empty text fails, and checking the 1000000 cap after each digit keeps n from overflowing, so
  // "99999999999" fails at its seventh digit.
  if (!*s) return -1;
  long n = 0;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return -1;
    n = n * 10 + (*s - '0');
    if (n > 1000000) return -1;
  }
  *out = static_cast<int>(n);
  return 0;
}

}  // namespace

int read_launch_info(env_lookup get, launch_info* out, char* error, size_t error_size) {
  const char* progname = get("QIR_PROGNAME");
  const char* argc_text = get("QIR_ARGC");
  if (!progname || !argc_text) {
    snprintf(error, error_size, "%s is not set: start this program through its launcher",
             progname ? "QIR_ARGC" : "QIR_PROGNAME");
    return -1;
  }
  int argc = 0;
  if (parse_count(argc_text, &argc) != 0) {
    snprintf(error, error_size, "QIR_ARGC is not an argument count: '%s'", argc_text);
    return -1;
  }
  // A later failure leaves argv partly filled.
  out->argv.clear();
  for (int i = 0; i < argc; i++) {
    char name[32];
    snprintf(name, sizeof name, "QIR_ARGV_%d", i);
    const char* value = get(name);
    if (!value) {
      snprintf(error, error_size, "%s is not set although QIR_ARGC is %d", name, argc);
      return -1;
    }
    out->argv.push_back(value);
  }
  // argc > 1 guards the argv[1] access.
  out->whole_file = argc > 1 && runs_qir_archive(progname, out->argv[1].c_str());
  out->archive_file = out->whole_file ? out->argv[1] : progname;
  out->script_index = out->whole_file ? 1 : 0;
  const char* temp = get("QIR_TEMP");
  out->has_temp = temp != nullptr;
  out->temp = temp ? temp : "";
  const char* heal = get("QIR_HEAL");
  // Only exactly "1" counts; "yes" or any other value leaves it false.
  out->may_heal = heal && std::strcmp(heal, "1") == 0;
  const char* installed = get("QIR_INSTALLED");
  out->installed = installed && std::strcmp(installed, "1") == 0;
  return 0;
}
