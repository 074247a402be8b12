// qirpack --version: the tool's version, and the launcher it would use with the QIR
// version and the Lua release that launcher carries.
#pragma once

#include <string>

// The lines --version prints for the launcher given with --launcher (empty: the default
// one), one fact each:
//   qirpack 0.1.0
//   launcher: 0.1.0 (/usr/share/qir/qirl.exe)
//   lua: 5.4.4 (the launcher's host)
// A launcher that is missing, unreadable or unmarked is said so on its lines.
std::string version_report(const std::string& launcher);
