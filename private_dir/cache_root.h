// The folder the base directory goes under when a machine policy or the launcher's own
// record names one in place of the temp root: the policy HKLM\SOFTWARE\Policies\QIR,
// value CacheRoot, else the cache-root record that a packaging step filled
// (formats/cache_root_layout.h), expanded by formats/cache_root_template.h.
#pragma once

// Gives the temp root by the launcher's usual rule, for {TEMP}; nullptr when none
// qualifies.
using temp_root_rule = const char* (*)(const char* argv0);

// The root the policy names, else the one the record names, expanded into the system
// code page (newly allocated, lives until the process exits); *label then names where it
// came from ("the CacheRoot policy", "the packed cache root"). nullptr when neither
// names one, or when the one that does cannot be expanded (the trace says why).
// *stop, after a message, when the template holds characters the code page cannot
// spell: the run must not go on to another root. Reads the policy once, with one
// registry open when the key is missing.
char* configured_cache_root(const char* argv0, temp_root_rule today_root, const char** label, bool* stop);
