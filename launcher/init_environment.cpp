// First phase of every run: the environment the rest of the launcher and the
// interpreter expect.
#include "launcher/init_environment.h"

#include "environment/env_store.h"
#include "launcher/clean_slot.h"
#include "trace/trace.h"

#include <cstring>

namespace {

// Inherited variables that would disturb the interpreter or the launcher's own state.
constexpr const char* removed_names[] = {
    "PERL5LIB",  "PERLLIB",   "PERL5OPT",  "PERLIO",       "QIR_INITIALIZED", "QIR_SPAWNED", "QIR_TEMP",
    "QIR_CLEAN", "QIR_DEBUG", "QIR_CACHE", "QIR_PROGNAME", "QIR_ARGC",        "QIR_ARGV_0",
};

void apply_override(const char* from, const char* variable, const char* value) {
  trace("environment: %s sets %s=%s", from, variable, value);
  env_set(variable, value);
}

}  // namespace

void init_environment() {
  // Work on a copy: the slot's bytes are whatever the packaging step left in the file.
  char slot[clean_slot_size];
  for (size_t i = 0; i < clean_slot_size; i++) slot[i] = qir_clean_slot[i];

  bool tracing = trace_on();
  for (const char* name : removed_names) {
    if (tracing && env_get(name)) trace("environment: inherited %s removed", name);
    env_unset(name);
  }

  if (const char* v = env_get("QIR_GLOBAL_DEBUG")) apply_override("QIR_GLOBAL_DEBUG", "QIR_DEBUG", v);
  if (const char* v = env_get("QIR_GLOBAL_TMPDIR")) apply_override("QIR_GLOBAL_TMPDIR", "QIR_TMPDIR", v);

  if (const char* v = env_get("QIR_GLOBAL_TEMP")) {
    apply_override("QIR_GLOBAL_TEMP", "QIR_TEMP", v);
  } else if (const char* v = env_get("QIR_GLOBAL_CLEAN")) {
    apply_override("QIR_GLOBAL_CLEAN", "QIR_CLEAN", v);
  } else if (std::memcmp(slot + clean_slot_field_offset, clean_slot_prefix, clean_slot_prefix_size) == 0) {
    // The value runs to the first NUL after it, and never past the slot's end.
    char value[clean_slot_size - clean_slot_value_offset + 1];
    int n = 0;
    while (clean_slot_value_offset + n < clean_slot_size && slot[clean_slot_value_offset + n] != '\0') {
      value[n] = slot[clean_slot_value_offset + n];
      n++;
    }
    value[n] = '\0';
    apply_override("the clean slot", "QIR_CLEAN", value);
  }

  env_set("QIR_INITIALIZED", "1");
}
