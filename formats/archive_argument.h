// The ".qir archive as first argument" rule: a launcher file named "qirl.exe" started
// with an argument that names a ".qir" archive runs (and is keyed by) that archive
// rather than one appended to itself.
#pragma once

// True when launcher_path ends in "qirl.exe" in any ASCII letter case, as the whole path
// or behind a backslash (a slash does not count: "x/qirl.exe" and "myqirl.exe" are other
// launchers), and arg1 (may be nullptr) ends in ".qir" in any ASCII letter case.
// launcher_path may be nullptr. Allocation-free.
bool runs_qir_archive(const char* launcher_path, const char* arg1);
