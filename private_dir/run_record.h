// The facts of this run that the private-directory subsystem establishes once and its
// later phases act on: which kind of directory this run took, why, whether it goes after
// the run, where leftovers are reclaimed, and the launcher's own path. One record per
// process, filled in by make_private_dir (and clean_mode_enabled for the flag), read by
// the launch sequence, the removal after the run and the reclaiming of leftovers.
#pragma once

struct private_dir_run {
  // The clean-mode flag: -1 until clean_mode_enabled first reads QIR_CLEAN, then 0 or 1
  // for the rest of the process, whatever QIR_CLEAN becomes later; but 1 as soon as a
  // per-process directory is taken, which is published with QIR_CLEAN=1 and removed
  // after the run.
  int clean_flag = -1;

  // The launcher's own file, as cache mode located it (find_program ran and published
  // QIR_PROGNAME); nullptr in a run that took a preset directory. Lives until the
  // process exits.
  const char* launcher_path = nullptr;

  // QIR_TEMP named the directory: nothing of the rest was looked at.
  bool preset = false;
  // The cache directory in the user's trusted base.
  bool cache = false;
  // An installed runtime beside the keyed file: read-only, never written or removed.
  bool installed = false;
  // The directory was made for this process alone: temp-<pid>[-n] in the base
  // directory, or a fresh directory beside a refused base.
  bool per_process = false;
  // Its "<dir>.clean" mark was written beside it, for a later run to reclaim it should
  // this one be killed before it removes the directory itself.
  bool marked = false;

  // The base directory of a cache-mode run, in which a start that had to write files
  // reclaims what killed runs left; nullptr otherwise. Lives until the process exits.
  const char* reclaim_base = nullptr;
};

// This process's record.
const private_dir_run& this_run();
// The same record, for the subsystem's own files that establish its facts.
private_dir_run& this_run_for_update();

// Whether the launcher and the interpreter may write anew a file of the private
// directory that they find damaged. Only in the cache directory of the user's own base,
// which launchers wrote themselves and which is checked as theirs: not in a directory
// given through QIR_GLOBAL_TEMP, which belongs to the caller and is used as it is, not
// in an installed runtime, which an installer placed and nothing of a run may change,
// and not in a per-process directory, written afresh in this very run. The one place
// that decides it.
bool private_dir_may_heal();
