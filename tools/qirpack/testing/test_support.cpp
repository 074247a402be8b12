/*
 * Builds the byte fixtures and process helpers that qirpack's tests share. fake_launcher writes a
 * minimal 4096-byte PE32+ image with one section, clean slots and an optional cache-root marker.
 * launcher_with_resources parses that image, appends a .rsrc section built from a resource_tree,
 * and points the resource directory at it. put_launcher_marks stamps version text and Lua
 * identification text at fixed offsets. test_icon_file assembles an icon file from two DIB images
 * and one PNG. run_command_in runs a program in a given folder and drains its output through poll;
 * the other run helpers are thin forms of it.
 */
#include "tools/qirpack/testing/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <zlib.h>

#include "byte_order/byte_order.h"
#include "formats/launcher_version_layout.h"
#include "pe/pe_headers.h"
#include "pe/pe_writer.h"
#include "tools/qirpack/image/icon_file.h"
#include "tools/qirpack/image/resource_tree.h"

namespace fs = std::filesystem;

std::vector<uint8_t> slot_bytes(const std::string& field) {
  std::vector<uint8_t> slot(34, ' ');
  std::memcpy(slot.data(), "__ENV_QIR_CLEAN__", 17);
  std::memcpy(slot.data() + 17, field.data(), field.size());
  slot[32] = 0;
  slot[33] = 0;
  return slot;
}

namespace {

// Builds a single-leaf entry; every resource made here uses the same language.
resource_entry one(resource_id id, std::vector<uint8_t> data) {
  resource_leaf leaf;
  leaf.language = 0x409;
  leaf.data = std::move(data);
  return resource_entry{std::move(id), {std::move(leaf)}};
}

// A group directory naming the given icon numbers.
std::vector<uint8_t> group_of(std::vector<uint16_t> ids) {
  std::vector<icon_image> images(ids.size());
  // Each image gets one placeholder byte. Only the directory matters, and its ids are overwritten
  // below.
  for (icon_image& i : images) i.data = {1};
  std::vector<uint8_t> g = icon_group_data(images, 0);
  // Group entries are 14 bytes each after a 6-byte header, with the id in the last two bytes; for
  // example the second id goes at 6 + 14 + 12 = 32.
  for (size_t i = 0; i < ids.size(); ++i) store_le16(&g[6 + 14 * i + 12], ids[i]);
  return g;
}

// A complete 48x48 RGBA PNG file, so that image readers accept it: signature, IHDR,
// one IDAT of deflated rows, IEND.
std::vector<uint8_t> png_image(uint32_t side) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Each chunk is the big-endian data length, the 4-byte type, the data, then a CRC-32 over the
  // type and the data.
  auto chunk = [&](const char* kind, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    uint8_t be[4];
    auto put_be = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) be[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      out.insert(out.end(), be, be + 4);
    };
    put_be(static_cast<uint32_t>(data.size()));
    out.insert(out.end(), body.begin(), body.end());
    put_be(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  // Width and height are big-endian 32-bit values with only the low byte set, so side must be
  // below 256. Bit depth 8 and color type 6 (RGBA) follow, with no interlace.
  std::vector<uint8_t> header = {0, 0, 0, static_cast<uint8_t>(side), 0, 0, 0, static_cast<uint8_t>(side), 8, 6,
                                 0, 0, 0};
  chunk("IHDR", header);
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < side; ++y) {
    // Each row starts with its filter byte. R grows with x and G with y, so neighbouring pixels
    // differ.
    rows.push_back(0);  // no filter
    for (uint32_t x = 0; x < side; ++x) rows.insert(rows.end(), {uint8_t(x * 5), uint8_t(y * 5), 128, 255});
  }
  // compress writes a zlib stream, which is the form IDAT data takes. size shrinks to the number
  // of bytes actually written.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(size);
  compress(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

}  // namespace

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> fake_launcher(int slots, bool cache_root) {
  std::vector<uint8_t> bytes(4096);
  // The section's bytes: a pattern, so that a stray write shows.
  for (size_t i = fake_headers_size; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  const uint32_t pe = 0x80;
  put32(bytes, 0x3c, pe);
  std::memcpy(&bytes[pe], "PE\0\0", 4);
  put16(bytes, pe + 4, 0x8664);  // x86-64
  put16(bytes, pe + 6, 1);       // one section
  put16(bytes, pe + 20, 240);    // optional header size
  put16(bytes, pe + 22, 0x22);   // executable, large-address aware
  size_t opt = pe + 24;
  put16(bytes, opt, 0x20b);          // PE32+
  put32(bytes, opt + 8, 0xe00);      // size of initialised data
  put32(bytes, opt + 16, 0x1000);    // entry point
  put32(bytes, opt + 24, 0x400000);  // image base (low half)
  put32(bytes, opt + 32, 0x1000);    // section alignment
  put32(bytes, opt + 36, 0x200);     // file alignment
  put16(bytes, opt + 40, 6);         // OS version 6.0
  put16(bytes, opt + 48, 6);         // subsystem version 6.0
  put32(bytes, opt + 56, 0x2000);    // size of image
  put32(bytes, opt + 60, fake_headers_size);
  put16(bytes, opt + 68, 3);    // console
  put32(bytes, opt + 108, 16);  // data directories
  // The section table follows the 240-byte optional header declared at pe + 20.
  size_t section = opt + 240;
  std::memcpy(&bytes[section], ".rdata", 6);
  // The virtual size is 0xe00 at RVA 0x1000, and the raw size is 0xe00 starting at
  // fake_headers_size. The section lies inside the buffer only while fake_headers_size + 0xe00 is
  // at most 4096.
  put32(bytes, section + 8, 0xe00);
  put32(bytes, section + 12, 0x1000);
  put32(bytes, section + 16, 0xe00);
  put32(bytes, section + 20, fake_headers_size);
  put32(bytes, section + 36, 0x40000040);  // initialised, readable data
  std::vector<uint8_t> slot = slot_bytes("");
  for (int i = 0; i < slots; ++i) std::memcpy(&bytes[fake_slot_offset + 0x100 * i], slot.data(), slot.size());
  if (cache_root) {
    // With cache_root set, a 256-byte zero field starting with the cache-root marker is added at
    // fake_cache_root_offset.
    std::memset(&bytes[fake_cache_root_offset], 0, 256);
    std::memcpy(&bytes[fake_cache_root_offset], "__QIR_CACHE_ROOT__", 18);
  }
  return bytes;
}

std::vector<uint8_t> test_icon_file() {
  // A DIB: BITMAPINFOHEADER (height doubled for the AND mask), pixels, the mask.
  auto dib = [](uint32_t side, uint8_t shade) {
    // A 40-byte header, 32-bit pixels, then an AND mask of 1-bit rows padded to 4 bytes. For side
    // 16 this is 40 + 1024 + 64 = 1128 bytes.
    std::vector<uint8_t> b(40 + side * side * 4 + side * ((side + 31) / 32 * 4), 0);
    put32(b, 0, 40);
    put32(b, 4, side);
    put32(b, 8, side * 2);
    put16(b, 12, 1);
    put16(b, 14, 32);
    for (size_t i = 40; i < 40 + side * side * 4; ++i) b[i] = static_cast<uint8_t>(shade + i);
    return b;
  };
  std::vector<uint8_t> png = png_image(48);
  std::vector<std::vector<uint8_t>> images = {dib(16, 1), dib(32, 2), png};
  const uint8_t sides[] = {16, 32, 48};
  // A 6-byte header whose type 1 at offset 2 marks an icon, followed by one 16-byte entry per
  // image.
  std::vector<uint8_t> file(6 + 16 * images.size(), 0);
  put16(file, 2, 1);
  put16(file, 4, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    size_t e = 6 + 16 * i;
    // Width and height go in one byte each. The PNG entry leaves planes and bit count at zero.
    file[e] = file[e + 1] = sides[i];
    if (i < 2) {
      put16(file, e + 4, 1);
      put16(file, e + 6, 32);
    }
    put32(file, e + 8, static_cast<uint32_t>(images[i].size()));
    // Each image's offset is the file's size before that image is appended, so the images follow
    // the directory in order; the first is at 6 + 16 * 3 = 54.
    put32(file, e + 12, static_cast<uint32_t>(file.size()));
    file.insert(file.end(), images[i].begin(), images[i].end());
  }
  return file;
}

std::string launcher_manifest() {
  // A missing manifest file gives an empty string.
  std::ifstream in(QIR_SOURCE_DIR "/resources/qir.manifest", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> launcher_with_resources(const std::string& manifest, uint32_t file_alignment) {
  resource_tree t;
  // The tree holds icons 1 to 3, a group named WINEXE holding icons 1 and 2, group 7 holding icon
  // 3, a version, the manifest, and one resource of type 10.
  t.types.push_back(
      {resource_number(rt_icon),
       {one(resource_number(1), {0xa1}), one(resource_number(2), {0xa2}), one(resource_number(3), {0xa3})}});
  t.types.push_back({resource_number(rt_group_icon),
                     {one(resource_name(u"WINEXE"), group_of({1, 2})), one(resource_number(7), group_of({3}))}});
  t.types.push_back({resource_number(rt_version), {one(resource_number(1), {0, 0, 0, 0})}});
  t.types.push_back({resource_number(rt_manifest), {one(resource_number(1), bytes_of(manifest))}});
  t.types.push_back({resource_number(10), {one(resource_number(1), {'d', 'a', 't', 'a'})}});
  std::vector<uint8_t> image = fake_launcher();
  // The file alignment field (optional header + 36) is overwritten before parsing, so the parsed
  // headers carry the given alignment.
  put32(image, 0x80 + 24 + 36, file_alignment);
  pe_headers h;
  pe_parse_headers(image, &h);
  uint32_t rva = 0;
  // This is the RVA the new section will take. The tree is serialised against it because resource
  // data entries hold RVAs.
  pe_next_section_address(image, h, &rva);
  std::vector<uint8_t> section = serialize_resource_tree(t, rva);
  std::string err;
  pe_append_section(&image, &h, ".rsrc", section, pe_section_read_only_data, &err);
  pe_set_data_directory(image, h, pe_dir_resource, rva, static_cast<uint32_t>(section.size()));
  return image;
}

void put_launcher_marks(std::vector<uint8_t>* launcher, const std::string& version, const std::string& lua) {
  std::string mark = std::string(launcher_version_marker) + version;
  mark.resize(launcher_version_size, '\0');
  // The version mark is padded with NULs to launcher_version_size and placed at 0x400.
  std::memcpy(launcher->data() + 0x400, mark.data(), mark.size());
  // An empty lua leaves no Lua identification text in the image.
  if (lua.empty()) return;
  std::string ident = "$LuaVersion: Lua " + lua + "  Copyright (C) 1994-2023 Lua.org, PUC-Rio $";
  // The text is copied together with its terminating NUL.
  std::memcpy(launcher->data() + 0x500, ident.c_str(), ident.size() + 1);
}

fs::path fresh_test_dir(const std::string& name) {
  fs::path dir = fs::path(QIRPACK_TEST_DIR) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Sorted, so the list does not depend on directory order.
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run_command_in(const std::filesystem::path& dir, const std::vector<std::string>& argv, std::string* out,
                   std::string* err) {
  out->clear();
  if (err) err->clear();
  // err_fds stay -1 when stderr is merged into stdout, so the child's close loop skips them.
  int out_fds[2], err_fds[2] = {-1, -1};
  if (pipe(out_fds) != 0) return -1;
  if (err && pipe(err_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fds[1], 1);
    // Without err, stderr shares the stdout pipe.
    dup2(err ? err_fds[1] : out_fds[1], 2);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]})
      if (fd >= 0) close(fd);
    // Exit code 126 reports a failed chdir, and 127 a failed exec.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out_fds[1]);
  // The parent drops its write ends, so its reads see EOF once the child's copies close.
  if (err) close(err_fds[1]);
  // Both pipes at once, so that a full one never stalls the child.
  std::vector<pollfd> fds{{out_fds[0], POLLIN, 0}};
  if (err) fds.push_back({err_fds[0], POLLIN, 0});
  // sinks lines up with fds by index: 0 is stdout and 1 is stderr.
  std::string* sinks[2] = {out, err};
  size_t open_fds = fds.size();
  while (open_fds > 0 && poll(fds.data(), fds.size(), -1) > 0) {
    for (size_t i = 0; i < fds.size(); i++) {
      // POLLHUP or POLLERR alone still lead to a read, which then returns 0 or fails and closes
      // that pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        continue;
      }
      // A closed pipe keeps its slot with fd -1, which poll ignores.
      close(fds[i].fd);
      fds[i].fd = -1;
      open_fds--;
    }
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
  // An empty dir keeps the current folder, and a null err merges stderr into output.
  return run_command_in({}, argv, output, nullptr);
}

int run_qirpack(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{QIRPACK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, output);
}

int run_qirpack_in(const std::filesystem::path& dir, const std::vector<std::string>& args, std::string* out,
                   std::string* err) {
  std::vector<std::string> argv{QIRPACK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command_in(dir, argv, out, err);
}
