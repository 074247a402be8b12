// Scratch directories of the benchmark drivers under Wine.
#pragma once

#include <string>

// Removes dir and everything in it, read-only files included; best effort.
void remove_tree(const std::string& dir);
