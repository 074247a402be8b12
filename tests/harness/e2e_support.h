// What the end-to-end tests of removal, stamping and environment initialisation share:
// one launcher run in a scratch directory of its own, with a writable temp root, read
// back through the probe's report.
#pragma once

#include "tests/harness/harness.h"

#include <optional>
#include <string>
#include <vector>

struct scratch {
  std::string dir;               // fresh directory of the run
  std::string report;            // dir\report.txt, the probe's PROBE_REPORT
  std::string tmpdir;            // dir\tmpdir, a writable temp root, given as TMPDIR
  std::vector<std::string> env;  // base_env(report) and TMPDIR=tmpdir
};
// A fresh scratch directory "<suite>/<test>[/<sub>]" under the harness's scratch space.
scratch make_scratch(const std::string& sub = "");

struct launch {
  run_result run;
  probe_report report;
  std::string private_dir;  // QIR_TEMP as the interpreter saw it, empty when unset
};
launch run_launcher(const std::string& program, const std::vector<std::string>& args, const scratch& s);
// Exit status and output of a run, for failure messages.
std::string describe(const launch& l);

// Value of name in the report, or none; and how many entries carry that name (ASCII
// letter case ignored).
std::optional<std::string> seen(const probe_report& report, const std::string& name);
int entries_named(const probe_report& report, const std::string& name);

// The user tag the launcher derives from the USER or USERNAME the interpreter saw.
std::string tag_seen(const probe_report& report);

// Private directory shapes: root\qir-<tag>\cache-<40 hex> and root\qir-<tag>\temp-<pid>.
bool is_cache_dir_of(const std::string& path, const std::string& root, const std::string& tag);
bool is_temp_dir_of(const std::string& path, const std::string& root, const std::string& tag);

// The directory part of a backslash path.
std::string parent_of(const std::string& path);
// The part after the last backslash.
std::string last_of(const std::string& path);

// Where two byte strings first differ, for short failure messages; npos when equal.
size_t first_difference(const std::string& a, const std::string& b);
