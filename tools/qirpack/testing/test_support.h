// Helpers for qirpack's native tests: a fake launcher, small file utilities and a
// way to run commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Where the unfilled clean slot sits in fake_launcher's bytes, where its unfilled
// cache-root record sits, and where its headers end.
constexpr size_t fake_slot_offset = 0x200;
constexpr size_t fake_cache_root_offset = 0x800;
constexpr size_t fake_headers_size = 0x200;

// A file shaped like a launcher as far as qirpack looks: a PE32+ console image (headers
// up to fake_headers_size, one read-only data section ".rdata" of filler bytes, no
// resources) holding `slots` unfilled clean slots (the first at fake_slot_offset, more
// spaced after it) and, unless cache_root is false, one unfilled cache-root record at
// fake_cache_root_offset, 4096 bytes in all.
std::vector<uint8_t> fake_launcher(int slots = 1, bool cache_root = true);

// The fake launcher with a resource section like a built launcher's, plus a second
// icon group and a data resource that packing must keep: icons 1 to 3, group "WINEXE"
// (icons 1 and 2), group 7 (icon 3), a version record, manifest 1 holding manifest,
// RT_RCDATA 10. Its resources start at file offset 0x1000, address 0x2000. A
// file_alignment other than 0x200 is written into the headers first, so that the
// resource section is laid out at it.
std::vector<uint8_t> launcher_with_resources(const std::string& manifest, uint32_t file_alignment = 0x200);

// Writes into a fake launcher's read-only data what a built launcher holds there: a
// version mark naming version (at 0x400), and, unless lua is empty, the identification
// of a Lua library of that release (at 0x500), as "$LuaVersion: Lua 5.4.6  Copyright...".
void put_launcher_marks(std::vector<uint8_t>* launcher, const std::string& version, const std::string& lua);

// The launcher's own manifest from the source tree.
std::string launcher_manifest();

std::vector<uint8_t> bytes_of(const std::string& s);

// An icon file of three images: 16x16 and 32x32 32-bit DIBs, and a 48x48 PNG whose
// directory entry leaves planes and depth 0, as some writers do.
std::vector<uint8_t> test_icon_file();

// The 34 bytes of a clean slot whose 15-byte field holds field (blank-padded).
std::vector<uint8_t> slot_bytes(const std::string& field);

// A fresh, empty directory for one test under the build tree.
std::filesystem::path fresh_test_dir(const std::string& name);

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
// The names in dir, sorted: what a pack left there.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Runs argv (no shell) and returns its exit status, or -1 when it did not exit
// normally; *output receives stdout and stderr together.
int run_command(const std::vector<std::string>& argv, std::string* output);

// Runs argv (no shell) in folder dir (empty: the current one) and returns its exit
// status, or -1 when it did not exit normally; stdout goes to *out, stderr to *err, or
// to *out too when err is nullptr.
int run_command_in(const std::filesystem::path& dir, const std::vector<std::string>& argv, std::string* out,
                   std::string* err);

// Runs the qirpack under test with the given arguments.
int run_qirpack(const std::vector<std::string>& args, std::string* output);
// The same in folder dir, with stdout and stderr apart (err nullptr: together in out).
int run_qirpack_in(const std::filesystem::path& dir, const std::vector<std::string>& args, std::string* out,
                   std::string* err);
