// The probe's report: one record per line, "<key> <field>", the field escaped so that
// any byte string survives a line-based file. Written by the probe, read by the harness.
//
//   qir-probe-report 1
//   argv <field>        one line per element, in order
//   env <field>         one line per entry of the environment block, in order
//   module <field>      GetModuleFileNameA of the probe
//   cwd <field>         its working directory
//   wargv <field>       the wide views of the same, as UTF-8: the runtime's wide split
//   wenv <field>          of the command line, the wide environment block, the wide
//   wmodule <field>       module path and working directory (the narrow lines above speak
//   wcwd <field>          the process's code page, which spells few characters)
//   end                 the report is complete
#pragma once

#include <string>

inline constexpr const char* probe_report_header = "qir-probe-report 1";

// Bytes below 0x20, 0x7f and '%' become "%XX" (two upper-case hex digits); the rest
// stay as they are, so paths and values read naturally.
std::string escape_field(const std::string& raw);
// Reverses escape_field; false for a malformed escape.
bool unescape_field(const std::string& escaped, std::string* raw);
