#include "formats/cache_root_template.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// A machine where the placeholders and a few variables have values; TEMP on the root
// of a drive, as the launcher's rule may give it, and EMPTY set to nothing.
struct fake_machine {
  std::map<root_placeholder, std::string> placeholders = {
      {root_placeholder::temp, "C:\\"},
      {root_placeholder::local_app_data, "C:\\Users\\joe\\AppData\\Local"},
      {root_placeholder::program_data, "C:\\ProgramData"},
      {root_placeholder::exe_dir, "D:\\Tools\\My App"},
  };
  std::map<std::string, std::string, std::less<>> variables = {{"SystemDrive", "C:"},
                                                               {"APPS", "\\\\server\\share\\"},
                                                               {"EMPTY", ""},
                                                               {"dir", "sub\\dir"}};
};

const char* placeholder_of(void* context, root_placeholder which) {
  auto* m = static_cast<fake_machine*>(context);
  auto at = m->placeholders.find(which);
  return at == m->placeholders.end() ? nullptr : at->second.c_str();
}

const char* variable_of(void* context, std::string_view name) {
  auto* m = static_cast<fake_machine*>(context);
  auto at = m->variables.find(name);
  return at == m->variables.end() ? nullptr : at->second.c_str();
}

struct template_case {
  const char* text;
  root_status status;
  const char* expanded;  // ok: the root; otherwise the part named
};

const template_case cases[] = {
    {"{LOCALAPPDATA}\\QIR", root_status::ok, "C:\\Users\\joe\\AppData\\Local\\QIR"},
    {"{PROGRAMDATA}\\Vendor\\App", root_status::ok, "C:\\ProgramData\\Vendor\\App"},
    {"{EXE_DIR}\\cache", root_status::ok, "D:\\Tools\\My App\\cache"},
    {"{EXE_DIR}", root_status::ok, "D:\\Tools\\My App"},
    // The temp root on a drive's root: one separator, not "C:\\x".
    {"{TEMP}", root_status::ok, "C:\\"},
    {"{TEMP}\\x", root_status::ok, "C:\\x"},
    {"{TEMP}/x", root_status::ok, "C:\\x"},
    {"{TEMP}\\\\x", root_status::ok, "C:\\\\x"},
    {"%SystemDrive%\\QIR", root_status::ok, "C:\\QIR"},
    {"%APPS%\\qir", root_status::ok, "\\\\server\\share\\qir"},
    {"{PROGRAMDATA}\\%dir%\\end", root_status::ok, "C:\\ProgramData\\sub\\dir\\end"},
    {"C:\\Fixed\\Path", root_status::ok, "C:\\Fixed\\Path"},
    {"c:/forward/slashes", root_status::ok, "c:/forward/slashes"},
    {"\\\\server\\share", root_status::ok, "\\\\server\\share"},
    {"C:\\braces}\\stay", root_status::ok, "C:\\braces}\\stay"},
    {"C:\\caf\xc3\xa9", root_status::ok, "C:\\caf\xc3\xa9"},
    // Names match exactly; variables are the store's to match.
    {"{temp}\\x", root_status::unknown_placeholder, "{temp}"},
    {"{USERPROFILE}\\x", root_status::unknown_placeholder, "{USERPROFILE}"},
    {"{}\\x", root_status::unknown_placeholder, "{}"},
    {"{TEMP\\x", root_status::malformed, "{TEMP\\x"},
    {"C:\\100%\\x", root_status::malformed, "%\\x"},
    {"C:\\%%\\x", root_status::malformed, "%%"},
    {"C:\\tab\there", root_status::malformed, "\t"},
    {"%NOT_SET%\\x", root_status::missing_value, "%NOT_SET%"},
    {"%EMPTY%\\x", root_status::missing_value, "%EMPTY%"},
    {"relative\\dir", root_status::not_absolute, "relative\\dir"},
    {"%dir%\\x", root_status::not_absolute, "%dir%\\x"},
    {"\\single", root_status::not_absolute, "\\single"},
    {"C:", root_status::not_absolute, "C:"},
    {"C:relative", root_status::not_absolute, "C:relative"},
    {"", root_status::not_absolute, ""},
};

class CacheRootTemplate : public testing::TestWithParam<template_case> {};

TEST_P(CacheRootTemplate, ExpandsOrNamesWhatFails) {
  const template_case& c = GetParam();
  fake_machine machine;
  root_sources sources{&machine, placeholder_of, variable_of};
  char out[256];
  std::memset(out, 'x', sizeof out);
  root_expansion r = expand_cache_root(c.text, sources, out, sizeof out);
  EXPECT_EQ(r.status, c.status);
  if (c.status == root_status::ok) {
    EXPECT_STREQ(out, c.expanded);
    EXPECT_EQ(r.length, std::strlen(c.expanded));
  } else {
    EXPECT_EQ(r.part, c.expanded);
  }
  // Counting alone gives the same answer, the length included.
  root_expansion counted = expand_cache_root(c.text, sources, nullptr, 0);
  EXPECT_EQ(counted.status, r.status);
  EXPECT_EQ(counted.length, r.length);
}

INSTANTIATE_TEST_SUITE_P(Table, CacheRootTemplate, testing::ValuesIn(cases));

TEST(CacheRootTemplate, MissingPlaceholderValue) {
  fake_machine machine;
  machine.placeholders.erase(root_placeholder::local_app_data);
  machine.placeholders[root_placeholder::program_data] = "";
  root_sources sources{&machine, placeholder_of, variable_of};
  char out[64];
  for (const char* text : {"{LOCALAPPDATA}\\x", "{PROGRAMDATA}\\x"}) {
    root_expansion r = expand_cache_root(text, sources, out, sizeof out);
    EXPECT_EQ(r.status, root_status::missing_value) << text;
    EXPECT_EQ(r.part, std::string_view(text).substr(0, std::string_view(text).find('}') + 1)) << text;
  }
}

TEST(CacheRootTemplate, CapacityHoldsTheTerminatorAndNothingGoesPastIt) {
  fake_machine machine;
  root_sources sources{&machine, placeholder_of, variable_of};
  const std::string expected = "C:\\ProgramData\\Vendor";
  char out[64];
  for (size_t capacity : {size_t{1}, size_t{5}, expected.size()}) {
    std::memset(out, 'x', sizeof out);
    root_expansion r = expand_cache_root("{PROGRAMDATA}\\Vendor", sources, out, capacity);
    EXPECT_EQ(r.status, root_status::too_long) << capacity;
    EXPECT_EQ(r.length, expected.size()) << capacity;
    EXPECT_EQ(std::string(out + capacity, sizeof out - capacity), std::string(sizeof out - capacity, 'x')) << capacity;
  }
  root_expansion r = expand_cache_root("{PROGRAMDATA}\\Vendor", sources, out, expected.size() + 1);
  EXPECT_EQ(r.status, root_status::ok);
  EXPECT_STREQ(out, expected.c_str());
}

// The packaging step's check: the form alone, whatever the machine.
TEST(CacheRootTemplate, CheckOfTheFormAlone) {
  const std::pair<const char*, root_status> checks[] = {
      {"{LOCALAPPDATA}\\Vendor", root_status::ok},
      {"%ANY_VARIABLE%\\x", root_status::ok},
      {"C:\\Fixed", root_status::ok},
      {"{EXE_DIR}", root_status::ok},
      {"{LocalAppData}\\x", root_status::unknown_placeholder},
      {"%OPEN\\x", root_status::malformed},
      {"relative", root_status::not_absolute},
  };
  for (const auto& [text, status] : checks) EXPECT_EQ(check_cache_root_template(text).status, status) << text;
}

}  // namespace
