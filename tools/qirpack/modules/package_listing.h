// The modules a package holds on the search path: what `require("a.b." .. x)` may load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names of the modules that the ';'-separated templates can find and whose names
// start with prefix ("a.b." lists the files under a/b/ in each template's folder,
// "app.cmd_" those of app/ whose names start with cmd_), sorted, without repeats. A
// file counts when its path matches a template with one '?' and its module name maps
// back to that path (no dots in its folder or file names). Links are followed; a
// prefix without a dot lists only the top of each folder, never the trees below it.
std::vector<std::string> list_package(std::string_view prefix, std::string_view templates);
