// Where qirpack finds the Windows builds of the common native modules that it ships.
#pragma once

#include <filesystem>

// The shipped modules' folder: share/qir/lua/5.4 of the installation the running
// qirpack belongs to (PREFIX/share/qir/lua/5.4 for PREFIX/bin/qirpack); for the
// qirpack of a build tree, the Windows build's staged copy. Empty when there is none.
std::filesystem::path shipped_modules_dir();
