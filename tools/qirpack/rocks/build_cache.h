// The per-user cache of built modules: one folder per build, named by the build's key
// (rock_build_key: the toolchain's, the Lua headers' and library's and the rock's own
// content), so that a second pack of the same sources compiles nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/qirpack/rocks/rock_build.h"

// The cache's folder: native under QIRPACK_CACHE; else qirpack/native under
// XDG_CACHE_HOME, else under ~/.cache (on Windows under LOCALAPPDATA). Empty when none
// of those is set.
std::filesystem::path native_cache_dir(rock_env_lookup env);

// The built modules of source: those of the cache's folder for the build's key, else
// built into a folder of their own beside it and moved under the key once complete (a
// build that fails leaves nothing). *from_cache tells which; *compiler_runs counts the
// compiles and links run. 0, or -1 with a message.
int cached_rock_build(const rock_source& source, const rock_build_setup& setup, const std::filesystem::path& cache,
                      std::vector<rock_output>* outputs, bool* from_cache, int* compiler_runs, std::string* err);
