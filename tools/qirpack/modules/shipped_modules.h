// Where qirpack finds the Windows builds of the common native modules that it ships.
#pragma once

#include <filesystem>

// The shipped modules' folder: lua/5.4 beside the running qirpack or in ../share/qir from
// it (files/tool_layout.h: a flat folder, PREFIX/share/qir/lua/5.4 for PREFIX/bin/qirpack,
// the Windows zip's share\qir\lua\5.4); for the qirpack of a build tree, the Windows
// build's staged copy. Empty when there is none.
std::filesystem::path shipped_modules_dir();
