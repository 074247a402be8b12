// What comes with qirpack, and where it finds it: its launcher qirl.exe, the shipped
// modules' folder lua/5.4 and, for the Windows qirpack's recording runs, lua.exe.
//
// One rule for every layout: each is looked for in the folder that holds the running
// qirpack, then in share/qir beside that folder. A flat folder (qirpack.exe, qirl.exe,
// lua.exe, lua\5.4\), an installation (PREFIX/bin/qirpack with PREFIX/share/qir/qirl.exe
// and PREFIX/share/qir/lua/5.4) and the Windows zip (bin\qirpack.exe, bin\qirl.exe,
// bin\lua.exe, share\qir\lua\5.4\) all find theirs.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// The places relative (a path below the tool's folders, '/' between its parts) is looked
// for, in order: beside the running qirpack, then ../share/qir/ from its folder. Empty
// when the program's own path cannot be read.
std::vector<std::filesystem::path> tool_places(std::string_view relative);

// The first of tool_places(relative) that is a file, or with folder set a folder
// (following links); empty when none is.
std::filesystem::path find_with_tool(std::string_view relative, bool folder);

// The launcher a pack without --launcher copies: find_with_tool("qirl.exe"), else the
// first place it was looked for (for the message that it is missing), else "qirl.exe".
std::filesystem::path default_launcher();
// Where default_launcher() looks, for a message that it found none: "none beside ...".
extern const char* const default_launcher_places;
