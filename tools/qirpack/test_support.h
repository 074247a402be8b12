// Helpers for qirpack's native tests: a fake launcher, small file utilities and a
// way to run commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Where the unfilled clean slot sits in fake_launcher's bytes.
constexpr size_t fake_slot_offset = 0x200;

// A file shaped like a launcher as far as qirpack looks: "MZ", a PE offset at 0x3c,
// "PE\0\0" there, filler bytes, and `slots` unfilled clean slots (the first at
// fake_slot_offset, more spaced after it), 4096 bytes in all.
std::vector<uint8_t> fake_launcher(int slots = 1);

// The 34 bytes of a clean slot whose 15-byte field holds field (blank-padded).
std::vector<uint8_t> slot_bytes(const std::string& field);

// A fresh, empty directory for one test under the build tree.
std::filesystem::path fresh_test_dir(const std::string& name);

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

// Runs argv (no shell) and returns its exit status, or -1 when it did not exit
// normally; *output receives stdout and stderr together.
int run_command(const std::vector<std::string>& argv, std::string* output);

// Runs the qirpack under test with the given arguments.
int run_qirpack(const std::vector<std::string>& args, std::string* output);
