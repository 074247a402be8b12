#include "tools/qirpack/cli/pack.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "formats/archive_trailer.h"
#include "host/error_box_entry.h"
#include "pe/pe_headers.h"
#include "tools/qirpack/archive/bytecode.h"
#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/archive/native_entries.h"
#include "tools/qirpack/archive/sink.h"
#include "tools/qirpack/archive/zip_writer.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/run_program.h"
#include "tools/qirpack/files/tool_layout.h"
#include "tools/qirpack/image/launcher_image.h"
#include "tools/qirpack/image/rewrite_image.h"
#include "tools/qirpack/image/signature.h"
#include "tools/qirpack/modules/module_search.h"
#include "tools/qirpack/modules/native_deps.h"
#include "tools/qirpack/modules/recording.h"
#include "tools/qirpack/modules/shipped_modules.h"
#include "tools/qirpack/rocks/built_modules.h"

namespace fs = std::filesystem;

// The trailer's cache name is the digest of the launcher and archive bytes, in hex.
static_assert(sha1_hex_size == trailer_cache_name_size);

namespace {

const char* lookup_environment(const char* name) { return environment_utf8(name); }

// Reads, checks and (with --clean, --cache-root) fills the launcher copy, and gives it the
// application's identity.
int prepare_launcher(const pack_options& options, const identity_inputs& identity, std::vector<uint8_t>* bytes,
                     std::vector<std::string>* notes, std::string* err) {
  fs::path path = options.launcher.empty() ? default_launcher() : path_from_utf8(options.launcher);
  if (options.launcher.empty() && kind_of_path(path) == path_missing) {
    *err = std::string("no launcher given and ") + default_launcher_places + " (" + path_utf8(path) +
           "); use --launcher PATH";
    return -1;
  }
  if (read_whole_file(path, bytes, err) != 0) return -1;
  size_t slot = 0;
  if (check_launcher(*bytes, &slot, err) != 0) {
    *err = "launcher " + path_utf8(path) + " refused: " + *err;
    return -1;
  }
  if (remove_signature(bytes))
    std::fprintf(stderr,
                 "qirpack: note: launcher %s is signed; its signature is left out of the "
                 "output (packing would break it): sign the packed file instead\n",
                 path_utf8(path).c_str());
  if (options.clean) fill_clean_slot(bytes, slot, options.clean_value);
  if (!options.cache_root.empty()) {
    size_t record = 0;
    if (find_cache_root_record(*bytes, &record, err) != 0) {
      *err = "launcher " + path_utf8(path) + " refused: " + *err;
      return -1;
    }
    fill_cache_root(bytes, record, options.cache_root);
  }
  if (rewrite_launcher_image(bytes, options.identity, identity, options.output, notes, err) != 0) {
    *err = "launcher " + path_utf8(path) + ": " + *err;
    return -1;
  }
  clear_image_checksum(bytes);
  return 0;
}

// The archive's main script, which the host runs. 0, or -1 with a message.
int check_main_script(const std::vector<input_entry>& entries, std::string* err) {
  for (const input_entry& e : entries)
    if (e.name == "main.lua") return 0;
  *err = "no main.lua at the root of the archive, and the host runs main.lua: give the main "
         "script as SCRIPT=main.lua, or a folder that holds main.lua at its top";
  return -1;
}

// --no-error-box: the empty entry the host looks for, unless the inputs give one.
void add_no_error_box_entry(std::vector<input_entry>* entries) {
  for (const input_entry& e : *entries)
    if (e.name == no_error_box_entry) return;
  entries->push_back(input_entry{no_error_box_entry, fs::path("qir-no-error-box (made by qirpack)"), true});
}

// Each --record run, in order: the modules it loaded, after the program's own output,
// with a line on its exit status. 0, or -1 with a message when a run cannot be made.
int record_modules(const pack_options& options, const std::vector<input_entry>& entries,
                   std::vector<recorded_module>* recorded, std::string* err) {
  if (options.records.empty()) return 0;
  module_search_options own = options.search;
  own.shipped_dir.clear();
  search_paths paths = effective_search_paths(own, lookup_environment);
  recording_interpreter lua;
  if (find_recording_interpreter(options.lua, &lua, err) != 0) return -1;
  std::fprintf(stderr, "qirpack: recording with %s (%s)\n", lua.program.c_str(), lua.origin.c_str());
  recording_setup setup{lua.program, "", paths.path, recording_cpath(paths.cpath), &entries};
  for (const input_entry& e : entries)
    if (e.name == "main.lua") setup.script = path_utf8(e.source);
  for (size_t i = 0; i < options.records.size(); i++) {
    std::vector<recorded_module> loaded;
    program_status status;
    if (record_run(setup, options.records[i], &loaded, &status, err) != 0) return -1;
    std::vector<std::string> words{lua.name, setup.script};
    words.insert(words.end(), options.records[i].begin(), options.records[i].end());
    std::string ended = status.exited ? "exit status " + std::to_string(status.status)
                                      : "ended by signal " + std::to_string(status.status);
    std::fprintf(stderr, "qirpack: recording run %zu (%s): %s, %zu module%s loaded\n", i + 1,
                 command_text(words).c_str(), ended.c_str(), loaded.size(), loaded.size() == 1 ? "" : "s");
    recorded->insert(recorded->end(), loaded.begin(), loaded.end());
  }
  return 0;
}

// The folders among the inputs, where a file the program runs from disk may stand.
std::vector<std::string> folder_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> folders;
  for (const std::string& arg : inputs) {
    input_argument input;
    std::string ignored;
    if (split_input_argument(arg, &input, &ignored) == 0 &&
        kind_of_path(path_from_utf8(input.source)) == path_directory)
      folders.push_back(input.source);
  }
  return folders;
}

// Everything after the staging: launcher copy, archive, trailer.
int write_packed(const std::vector<uint8_t>& launcher, const std::vector<input_entry>& entries, pack_sink* sink,
                 pack_summary* summary, std::string* err) {
  // The image checksum covers the whole file, archive and trailer included; the cache
  // name is the digest of the bytes with the checksum field still zero.
  pe_headers h;
  if (!launcher.empty() && pe_parse_headers(launcher, &h) == pe_status::ok) sink_sum_image(sink, h.checksum_offset);
  sink_write(sink, launcher.data(), launcher.size());
  zip_writer zip;
  zip_begin(&zip, sink);
  std::vector<uint8_t> data;
  for (const input_entry& entry : entries) {
    if (read_entry(entry, &data, err) != 0) return -1;
    if (zip_add(&zip, entry.name, data, entry.comment, err) != 0) return -1;
  }
  if (zip_finish(&zip, err) != 0) return -1;
  uint64_t appended = sink->written - launcher.size() + trailer_counted_size;
  if (appended > 0xffffffffu) {
    *err = "archive too large: the trailer counts its bytes in 32 bits";
    return -1;
  }
  sink_cache_name(sink, summary->cache_name);
  uint8_t trailer[trailer_size];
  write_trailer(summary->cache_name, static_cast<uint32_t>(appended), trailer);
  sink_write(sink, trailer, sizeof trailer);
  sink_store_image_checksum(sink);
  if (sink->failed) {
    *err = "cannot write the output";
    return -1;
  }
  summary->files = entries.size();
  return 0;
}

}  // namespace

int pack(const pack_options& options, pack_summary* summary, std::string* err) {
  std::vector<input_entry> entries;
  if (collect_inputs(options.inputs, &entries, err) != 0) return -1;
  if (check_main_script(entries, err) != 0) return -1;
  if (options.no_error_box) add_no_error_box_entry(&entries);
  built_report built;
  fs::path build_launcher = options.launcher.empty() ? default_launcher() : path_from_utf8(options.launcher);
  if (add_built_modules(options.build_native, build_launcher, &entries, &built, err) != 0) return -1;
  module_search_options search = options.search;
  search.shipped_dir = path_utf8(shipped_modules_dir());
  search.disk_roots = folder_inputs(options.inputs);
  if (record_modules(options, entries, &search.recorded, err) != 0) return -1;
  module_report modules;
  if (add_required_modules(search, lookup_environment, &entries, &modules, err) != 0) return -1;
  modules.native.insert(modules.native.end(), built.native.begin(), built.native.end());
  if (add_native_dependencies(modules.native, template_folders(modules.cpath), &entries, &modules.notes, err) != 0)
    return -1;
  if (finish_entries(&entries, err) != 0) return -1;
  if (options.compile && compile_lua_entries(&entries, options.strip, options.output, &modules.notes, err) != 0)
    return -1;
  summary->notes.insert(summary->notes.end(), modules.notes.begin(), modules.notes.end());
  summary->modules_found = describe_found_modules(modules);
  summary->details = describe_search_details(modules);
  summary->details.insert(summary->details.end(), built.lines.begin(), built.lines.end());
  identity_inputs identity;
  if (load_identity_inputs(options.identity, &identity, err) != 0) return -1;
  if (check_native_entries(entries, &summary->native_modules, err) != 0) return -1;
  std::vector<uint8_t> launcher;
  if (!options.archive_only && prepare_launcher(options, identity, &launcher, &summary->notes, err) != 0) return -1;

  fs::path output = path_from_utf8(options.output);
  if (kind_of_path(output) == path_directory) {
    *err = "output " + options.output + " is a directory";
    return -1;
  }
  staged_output staged;
  if (stage_output(output, !options.archive_only, &staged, err) != 0) return -1;
  pack_sink sink;
  sink_start(&sink, staged.file);
  if (write_packed(launcher, entries, &sink, summary, err) != 0) {
    abandon_output(&staged);
    return -1;
  }
  return commit_output(&staged, err);
}
