/*
 * Builds one output file from a Lua program: pack() checks the output place, collects the inputs
 * into a single entries vector, and then grows it with built modules, recorded and required
 * modules, and their native dependencies. It then compiles or checks the Lua entries and turns
 * everything the steps reported into classified notes. Only after the --strict check passes does
 * it prepare the launcher copy and stage the output. write_packed then streams the launcher, a zip
 * archive of the entries and the trailer through one pack_sink. On success the staged file is
 * committed; on failure it is abandoned.
 */
#include "tools/qirpack/cli/pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "formats/archive_trailer.h"
#include "formats/zip_layout.h"
#include "host/error_box_entry.h"
#include "pe/pe_headers.h"
#include "tools/qirpack/archive/bytecode.h"
#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/archive/native_entries.h"
#include "tools/qirpack/archive/sink.h"
#include "tools/qirpack/archive/zip_writer.h"
#include "tools/qirpack/cli/progress.h"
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

// Files up to this size are read whole and deflated in memory; larger ones are streamed.
constexpr uint64_t whole_read_limit = 8u << 20;

// Wraps environment_utf8 as the plain function that effective_search_paths and
// add_required_modules take.
const char* lookup_environment(const char* name) { return environment_utf8(name); }

// Reads, checks and (with --clean, --cache-root) fills the launcher copy, and gives it the
// application's identity.
int prepare_launcher(const pack_options& options, const identity_inputs& identity, std::vector<uint8_t>* bytes,
                     std::vector<std::string>* notes, std::string* err) {
  // This is the same choice of launcher that pack() makes for add_built_modules.
  fs::path path = options.launcher.empty() ? default_launcher() : path_from_utf8(options.launcher);
  // The special message is only for the default launcher; a missing launcher given with --launcher
  // fails in read_whole_file with that function's own error.
  if (options.launcher.empty() && kind_of_path(path) == path_missing) {
    *err = std::string("no launcher given and ") + default_launcher_places + " (" + path_utf8(path) +
           "); use --launcher PATH";
    return -1;
  }
  if (read_whole_file(path, bytes, err) != 0) return -1;
  // check_launcher sets slot to the offset that fill_clean_slot writes to when --clean is given.
  size_t slot = 0;
  if (check_launcher(*bytes, &slot, err) != 0) {
    *err = "launcher " + path_utf8(path) + " refused: " + *err;
    return -1;
  }
  // The signature is removed before any edit, because each later change to the bytes would break
  // it anyway.
  if (remove_signature(bytes))
    notes->push_back("launcher " + path_utf8(path) +
                     " is signed; its signature is left out of the output (packing would break it): sign the "
                     "packed file instead");
  if (options.clean) fill_clean_slot(bytes, slot, options.clean_value);
  if (!options.cache_root.empty()) {
    size_t record = 0;
    if (find_cache_root_record(*bytes, &record, err) != 0) {
      *err = "launcher " + path_utf8(path) + " refused: " + *err;
      return -1;
    }
    fill_cache_root(bytes, record, options.cache_root);
  }
  // The identity is written after the slot and cache-root fills, so the image is rewritten as it
  // will be shipped.
  if (rewrite_launcher_image(bytes, options.identity, identity, options.output, notes, err) != 0) {
    *err = "launcher " + path_utf8(path) + ": " + *err;
    return -1;
  }
  // The checksum field is zeroed last, after every edit; write_packed takes the cache-name digest
  // over the bytes with this field still zero and stores the real checksum at the end.
  clear_image_checksum(bytes);
  return 0;
}

// The archive's main script, which the host runs. 0, or -1 with a message.
int check_main_script(const std::vector<input_entry>& entries, std::string* err) {
  // This is an exact match on the root name: "lib/main.lua" or "Main.lua" does not count.
  for (const input_entry& e : entries)
    if (e.name == "main.lua") return 0;
  *err = "no main.lua at the root of the archive, and the host runs main.lua: give the main "
         "script as SCRIPT=main.lua, or a folder that holds main.lua at its top";
  return -1;
}

// --no-error-box: the empty entry the host looks for, unless the inputs give one.
void add_no_error_box_entry(std::vector<input_entry>* entries) {
  // An entry of that name from the inputs is kept as it is, so the archive never holds it twice.
  for (const input_entry& e : *entries)
    if (e.name == no_error_box_entry) return;
  entries->push_back(input_entry{no_error_box_entry, fs::path("qir-no-error-box (made by qirpack)"), true});
}

// Each --record run, in order: the modules it loaded, after the program's own output,
// with a line on its exit status (and a note when it failed). 0, or -1 with a message
// when a run cannot be made.
int record_modules(const pack_options& options, const std::vector<input_entry>& entries,
                   std::vector<recorded_module>* recorded, std::vector<std::string>* notes, std::string* err) {
  // Without --record, no interpreter is searched for or run.
  if (options.records.empty()) return 0;
  // The runs use a copy of the search options with the shipped-modules folder cleared, so only the
  // user's own paths reach the recording interpreter.
  module_search_options own = options.search;
  own.shipped_dir.clear();
  search_paths paths = effective_search_paths(own, lookup_environment);
  recording_interpreter lua;
  // An interpreter that cannot be found fails the whole pack, not just one run.
  if (find_recording_interpreter(options.lua, &lua, err) != 0) return -1;
  std::fprintf(stderr, "qirpack: recording with %s (%s)\n", lua.program.c_str(), lua.origin.c_str());
  recording_setup setup{lua.program, "", paths.path, recording_cpath(paths.cpath), &entries};
  // check_main_script has already ensured there is a main.lua, so setup.script is set before the
  // runs.
  for (const input_entry& e : entries)
    if (e.name == "main.lua") setup.script = path_utf8(e.source);
  for (size_t i = 0; i < options.records.size(); i++) {
    std::vector<recorded_module> loaded;
    program_status status;
    // Only a run that cannot be made aborts; a program that exits nonzero still yields the modules
    // it loaded.
    if (record_run(setup, options.records[i], &loaded, &status, err) != 0) return -1;
    std::vector<std::string> words{lua.name, setup.script};
    words.insert(words.end(), options.records[i].begin(), options.records[i].end());
    // status.status is the exit code when exited is true and the signal number otherwise.
    std::string ended = status.exited ? "exit status " + std::to_string(status.status)
                                      : "ended by signal " + std::to_string(status.status);
    std::string run = "recording run " + std::to_string(i + 1) + " (" + command_text(words) + ")";
    // The line is printed unless verbosity is below zero.
    if (options.verbosity >= 0)
      std::fprintf(stderr, "qirpack: %s: %s, %zu module%s loaded\n", run.c_str(), ended.c_str(), loaded.size(),
                   loaded.size() == 1 ? "" : "s");
    // A failed run is only a note, and its modules are still kept below.
    if (!status.exited || status.status != 0)
      notes->push_back(run + ": failed: " + ended + "; modules it did not reach are not recorded");
    // Runs are appended in order, and modules loaded by more than one run are not merged here.
    recorded->insert(recorded->end(), loaded.begin(), loaded.end());
  }
  return 0;
}

// A module that is not found but lies beside a Lua file given by a path into another
// folder (qirpack run from the parent of the program's folder): how to find it.
std::string beside_hint(const std::string& module, const std::vector<input_entry>& entries) {
  // Turns the dotted module name into a path: "a.b" becomes "a/b".
  std::string path = module;
  for (char& c : path)
    if (c == '.') c = '/';
  for (const input_entry& e : entries) {
    // Only .lua files given as single files are tried, and the suffix test ignores case through
    // fold_name_case.
    if (e.origin != "file" || !fold_name_case(e.name).ends_with(".lua")) continue;
    fs::path folder = e.source.parent_path();
    std::string shown = path_utf8(folder.generic_u8string());
    // A script in the current folder gives no hint, since qirpack already runs there.
    if (shown.empty() || shown == ".") continue;
    for (const char* form : {"?.lua", "?/init.lua"}) {
      // The '?' is replaced by the module path: "?/init.lua" with "a/b" gives "a/b/init.lua".
      std::string tail = std::string(form).replace(0, 1, path);
      path_kind kind = kind_of_path(folder / fs::path(std::u8string(tail.begin(), tail.end())));
      // The first regular file or link found gives the hint, for example "; app/a/b.lua exists:
      // run qirpack in app, or add --path 'app/?.lua;;'".
      if (kind == path_regular || kind == path_link)
        return "; " + shown + "/" + tail + " exists: run qirpack in " + shown + ", or add --path '" + shown + "/" +
               form + ";;'";
    }
  }
  return "";
}

// The notes with their kinds, a hint on the missing modules that lie beside the script,
// and the optional names found nowhere as notes of their own kind.
void classify_notes(const pack_options& options, const std::vector<std::string>& notes,
                    const std::vector<std::string>& optional_missing, const std::vector<input_entry>& entries,
                    std::vector<classified_note>* out) {
  // This flag is true when modules were named with the search options or --record runs were made,
  // and classify_note takes it into account.
  bool names_loaded = !options.search.modules.empty() || !options.records.empty();
  for (const std::string& text : notes) {
    classified_note note = classify_note(text, names_loaded);
    std::string module = noted_module(text);
    // The hint is added only to notes from which noted_module gets a module name.
    if (!module.empty()) note.text += beside_hint(module, entries);
    out->push_back(std::move(note));
  }
  // Optional modules that were not found come after all the other notes, each as a note of their
  // own.
  for (const std::string& name : optional_missing)
    out->push_back(classified_note{"optional module '" + name + "' not found; not packed", note_kind::optional_missing,
                                   false, true});
}

// An entry's bytes read in pieces, for the zip writer's streaming.
struct file_reading {
  // add_entry opens this file and closes it after the streaming.
  std::FILE* file = nullptr;
  std::string name;
};

// Returns the number of bytes read. A short read without a stream error is the end of the file, so
// 0 can be returned; -1 means a read error.
long long read_piece(void* context, uint8_t* buffer, size_t n, std::string* err) {
  auto* r = static_cast<file_reading*>(context);
  size_t got = std::fread(buffer, 1, n, r->file);
  if (got < n && std::ferror(r->file)) {
    *err = "cannot read " + r->name;
    return -1;
  }
  return static_cast<long long>(got);
}

// Lets the zip writer read the entry again from its first byte.
int rewind_piece(void* context, std::string* err) {
  auto* r = static_cast<file_reading*>(context);
  if (std::fseek(r->file, 0, SEEK_SET) != 0) {
    *err = "cannot read " + r->name + " again";
    return -1;
  }
  return 0;
}

// The progress of a streamed entry: the bytes of the entries before it, and its own.
struct entry_progress {
  progress_line* line;
  uint64_t before = 0;
};

// bytes is how far the current entry has been read, so the shown total is the earlier entries plus
// that amount.
void count_read(void* context, uint64_t bytes) {
  auto* e = static_cast<entry_progress*>(context);
  e->line->bytes_done = e->before + bytes;
  progress_update(e->line);
}

// One entry into the archive: in memory when it is small or made, else streamed.
int add_entry(zip_writer* zip, const input_entry& entry, uint64_t size, std::string* err) {
  // Made entries always go through read_entry in memory. A file of exactly whole_read_limit
  // (8388608 bytes) is still read whole; one byte more and it is streamed.
  if (entry.made || size <= whole_read_limit) {
    std::vector<uint8_t> data;
    if (read_entry(entry, &data, err) != 0) return -1;
    return zip_add(zip, entry.name, data, entry.comment, err);
  }
  // The file is closed once zip_add_stream returns, whatever its result.
  file_reading reading{open_for_reading(entry.source), path_utf8(entry.source)};
  if (!reading.file) {
    *err = "cannot open " + reading.name;
    return -1;
  }
  // The reader gets the size that write_packed measured beforehand.
  byte_reader reader{&reading, size, read_piece, rewind_piece};
  int rc = zip_add_stream(zip, entry.name, reader, entry.comment, err);
  std::fclose(reading.file);
  return rc;
}

// The folders among the inputs, where a file the program runs from disk may stand.
std::vector<std::string> folder_inputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> folders;
  // Arguments that split_input_argument rejects are skipped silently, since the collection reports
  // them.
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
int write_packed(const std::vector<uint8_t>& launcher, const std::vector<input_entry>& entries, const fs::path& output,
                 bool show_progress, pack_sink* sink, pack_summary* summary, std::string* err) {
  std::vector<uint64_t> sizes;
  progress_line progress = progress_on_stderr(show_progress);
  progress.files_total = entries.size();
  // A size comes from the made data, from entry.size when it is known (not negative), or else from
  // the file system.
  for (const input_entry& entry : entries) {
    std::error_code ec;
    if (entry.made)
      sizes.push_back(entry.data.size());
    else if (entry.size >= 0)
      sizes.push_back(static_cast<uint64_t>(entry.size));
    else
      sizes.push_back(static_cast<uint64_t>(fs::file_size(entry.source, ec)));
    // Only the file_size branch can set ec; a file that cannot be measured counts 0 bytes toward
    // the progress total.
    if (ec) sizes.back() = 0;
    progress.bytes_total += sizes.back();
  }
  // The image checksum covers the whole file, archive and trailer included; the cache
  // name is the digest of the bytes with the checksum field still zero.
  pe_headers h;
  // Checksum tracking starts only for a launcher that parses as an image; with --archive-only the
  // launcher is empty and no image checksum is kept.
  if (!launcher.empty() && pe_parse_headers(launcher, &h) == pe_status::ok) sink_sum_image(sink, h.checksum_offset);
  sink_write(sink, launcher.data(), launcher.size());
  zip_writer zip;
  zip_begin(&zip, sink);
  zip.spill_beside = output;
  entry_progress counting{&progress};
  zip.on_read = count_read;
  zip.on_read_context = &counting;
  int rc = 0;
  // The loop stops at the first entry that fails.
  for (size_t i = 0; i < entries.size() && rc == 0; i++) {
    progress.current = entries[i].name;
    progress_update(&progress);
    // The base is set before each entry, so count_read adds the bytes read so far to the earlier
    // entries.
    counting.before = progress.bytes_done;
    rc = add_entry(&zip, entries[i], sizes[i], err);
    // After the entry, bytes_done is set to the planned size, so the count stays exact even if the
    // reads reported less.
    progress.bytes_done = counting.before + sizes[i];
    progress.files_done++;
    progress_update(&progress);
  }
  // The central directory is finished only when every entry went in, but progress_end always runs
  // so the line is cleared on failure too.
  if (rc == 0) rc = zip_finish(&zip, err);
  progress_end(&progress);
  if (rc != 0) return -1;
  // A write that failed is said as what it is, before any rule of the archive's size.
  if (sink->failed) {
    *err = "cannot write the output: " + std::string(std::strerror(sink->error));
    return -1;
  }
  // The counted size is everything after the launcher plus trailer_counted_size. For example, a
  // launcher of 200000 bytes with 1200000 bytes written gives 1000000 + trailer_counted_size.
  uint64_t appended = sink->written - launcher.size() + trailer_counted_size;
  // The trailer stores this count in 32 bits, so the limit is 4294967295 bytes.
  if (appended > 0xffffffffu) {
    *err = "archive too large: the trailer counts its bytes in 32 bits";
    return -1;
  }
  // The cache name is taken before the trailer is written, so it covers the launcher and archive
  // bytes only.
  sink_cache_name(sink, summary->cache_name);
  uint8_t trailer[trailer_size];
  write_trailer(summary->cache_name, static_cast<uint32_t>(appended), trailer);
  sink_write(sink, trailer, sizeof trailer);
  // The image checksum is stored after the trailer, since it covers the whole file.
  sink_store_image_checksum(sink);
  if (sink->failed) {
    *err = "cannot write the output: " + std::string(std::strerror(sink->error));
    return -1;
  }
  summary->files = entries.size();
  // zip.records is read by the same index as entries, one record per entry and in the same order.
  for (size_t i = 0; i < entries.size(); i++) {
    const input_entry& e = entries[i];
    const zip_record& r = zip.records[i];
    packed_entry p{e.name,
                   e.origin,
                   e.by,
                   e.comment,
                   e.made ? std::string() : path_utf8(e.source),
                   r.size,
                   r.packed_size,
                   r.method == zip_method_deflated ? "deflate" : "stored"};
    // What the search did not mark says its origin in the comment, or qirpack made it.
    if (p.origin.empty())
      p.origin = e.comment.find("dependency") != std::string::npos ? "dependency"
                 : e.comment == "built"                            ? "built"
                                                                   : "made";
    // A made entry keeps a source only when it has one and its origin is something other than
    // "made".
    if (e.made && !e.source.empty() && p.origin != "made") p.source = path_utf8(e.source);
    summary->entries.push_back(std::move(p));
  }
  return 0;
}

// The components of inner below outer, which holds it, as an archive path.
std::string path_below(const fs::path& inner, const fs::path& outer) {
  // Skips as many leading components of inner as outer has. For example, inner /a/b/c/out.exe and
  // outer /a/b give "c/out.exe".
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end() && i != inner.end(); ++o) ++i;
  std::string below;
  for (; i != inner.end(); ++i) below += (below.empty() ? "" : "/") + path_utf8(*i);
  return below;
}

// True when an --exclude pattern leaves out the item at archive path, or a folder of it.
bool excluded_by_pattern(const std::vector<std::string>& patterns, const std::string& path) {
  // Tries each leading folder and then the whole path: "c/d/out.exe" tests "c", "c/d" and
  // "c/d/out.exe" against every pattern.
  for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
    std::string part = end == std::string::npos ? path : path.substr(0, end);
    for (const std::string& p : patterns)
      if (exclude_matches(p, part)) return true;
    if (end == std::string::npos) return false;
  }
}

}  // namespace

int check_output_place(const pack_options& options, std::string* err) {
  fs::path output = path_from_utf8(options.output);
  path_kind kind = kind_of_path(output);
  std::error_code ec;
  fs::file_status st = fs::status(output, ec);
  // A link to a directory is refused in the same way as a directory.
  if (kind == path_directory || (kind == path_link && fs::is_directory(st))) {
    *err = "output " + options.output + " is a directory: give the name of the file to write";
    return -1;
  }
  // A dangling link passes here, because fs::exists is false for it.
  if (kind == path_other || (kind == path_link && fs::exists(st) && !fs::is_regular_file(st))) {
    *err = "output " + options.output +
           " is a device, pipe or socket, not a file: qirpack writes a file and puts it in place of "
           "what stands under the output name";
    return -1;
  }
  fs::path dir = output.parent_path();
  fs::path resolved_dir;
  // If the output's folder cannot be resolved, the check passes; stage_output reports the problem
  // later.
  if (resolved_path(dir.empty() ? fs::path(".") : dir, &resolved_dir) != 0) return 0;  // the staging says why
  fs::path resolved_output = resolved_dir / output.filename();
  // An input is judged to be the output either by file identity or by equal resolved paths.
  file_identity output_id = identity_of(output);
  for (const std::string& arg : options.inputs) {
    input_argument input;
    std::string ignored;
    // Arguments that cannot be split are skipped here, because collect_inputs reports them.
    if (split_input_argument(arg, &input, &ignored) != 0) continue;  // the collection says why
    fs::path source = strip_trailing_separators(input.source);
    fs::path resolved_source;
    // Missing inputs are skipped, and so are inputs that cannot be resolved.
    if (kind_of_path(source) == path_missing || resolved_path(source, &resolved_source) != 0) continue;
    if (!fs::is_directory(source, ec)) {
      if ((output_id.valid && identity_of(source) == output_id) || resolved_source == resolved_output) {
        *err = "output " + options.output + " is the input " + arg +
               ": packing would overwrite it; write the output elsewhere";
        return -1;
      }
      continue;
    }
    // An output outside this folder input is fine.
    if (!path_lies_within(resolved_output, resolved_source)) continue;
    std::string inside = path_below(resolved_output, resolved_source);
    // The archive path uses the input's place as a prefix, matching the name the output would get
    // inside the archive.
    std::string archive_path = input.place.empty() ? inside : input.place + "/" + inside;
    // An output that --exclude already leaves out is allowed inside the folder.
    if (excluded_by_pattern(options.excludes, archive_path)) continue;
    *err = "output " + options.output + " lies inside the input folder " + arg +
           ", and the next pack would pack it too: write it outside that folder, or leave it out with "
           "--exclude '" +
           archive_path + "'";
    return -1;
  }
  return 0;
}

std::string describe_left_out(const std::vector<left_out_item>& items) {
  // The map's order plays no part, since the calls to add below fix the order of the text.
  std::map<left_out_reason, std::vector<std::string>> by_reason;
  for (const left_out_item& item : items) by_reason[item.why].push_back(item.path);
  std::string text;
  auto add = [&](left_out_reason why, const char* one, const char* many, bool list) {
    auto it = by_reason.find(why);
    if (it == by_reason.end()) return;
    size_t n = it->second.size();
    std::string part = std::to_string(n) + " " + (n == 1 ? one : many);
    if (list) {
      part += " (";
      // At most three paths are listed. For example, five .git folders give "5 version-control
      // folders (a, b, c, ...)".
      for (size_t i = 0; i < n && i < 3; i++) part += (i ? ", " : "") + it->second[i];
      part += n > 3 ? ", ...)" : ")";
    }
    text += (text.empty() ? "" : ", ") + part;
  };
  add(left_out_reason::version_control, "version-control folder", "version-control folders", true);
  add(left_out_reason::editor_file, "editor file", "editor files", false);
  add(left_out_reason::own_temporary, "temporary file of qirpack", "temporary files of qirpack", false);
  // The singular and plural forms are the same words, giving "1 by --exclude" or "3 by --exclude".
  add(left_out_reason::exclude, "by --exclude", "by --exclude", false);
  add(left_out_reason::exclude_module, "module file by --exclude-module", "module files by --exclude-module", false);
  add(left_out_reason::output, "the output itself", "the output itself", false);
  return text;
}

pack_result pack(const pack_options& options, pack_summary* summary, std::string* err) {
  // Only a bad output place is a usage error; every later failure returns failed.
  if (check_output_place(options, err) != 0) return pack_result::usage_error;
  std::vector<input_entry> entries;
  input_rules rules{options.excludes, options.search.excluded, path_from_utf8(options.output)};
  if (collect_inputs(options.inputs, rules, &entries, &summary->left_out, err) != 0) return pack_result::failed;
  // main.lua must be present before the --record runs, which start it as their script.
  if (check_main_script(entries, err) != 0) return pack_result::failed;
  if (options.no_error_box) add_no_error_box_entry(&entries);
  built_report built;
  fs::path build_launcher = options.launcher.empty() ? default_launcher() : path_from_utf8(options.launcher);
  if (add_built_modules(options.build_native, build_launcher, &entries, &built, err) != 0) return pack_result::failed;
  module_search_options search = options.search;
  search.shipped_dir = path_utf8(shipped_modules_dir());
  // The folder inputs become disk roots for the module search.
  search.disk_roots = folder_inputs(options.inputs);
  std::vector<std::string> notes;
  // Recorded modules go into search.recorded before add_required_modules, so the search sees them.
  if (record_modules(options, entries, &search.recorded, &notes, err) != 0) return pack_result::failed;
  module_report modules;
  if (add_required_modules(search, lookup_environment, &entries, &modules, err) != 0) return pack_result::failed;
  // Built native modules join the found ones, so dependencies are looked up for both.
  modules.native.insert(modules.native.end(), built.native.begin(), built.native.end());
  if (add_native_dependencies(modules.native, template_folders(modules.cpath), &entries, &modules.notes, err) != 0)
    return pack_result::failed;
  if (finish_entries(&entries, err) != 0) return pack_result::failed;
  // Lua entries are either compiled, with --strip passed on, or only checked, and both paths add
  // their remarks to the module notes.
  if (options.compile) {
    if (compile_lua_entries(&entries, options.strip, options.output, &modules.notes, err) != 0)
      return pack_result::failed;
  } else if (check_lua_entries(entries, &modules.notes, err) != 0) {
    return pack_result::failed;
  }
  notes.insert(notes.end(), modules.notes.begin(), modules.notes.end());
  classify_notes(options, notes, modules.optional_missing, entries, &summary->notes);
  summary->modules_found = describe_found_modules(modules);
  summary->details = describe_search_details(modules);
  summary->details.insert(summary->details.end(), built.lines.begin(), built.lines.end());
  std::string left = describe_left_out(summary->left_out);
  if (!left.empty()) summary->details.push_back("left out of folder inputs: " + left);
  // Under --strict, any note marked may_fail refuses the pack.
  if (options.strict)
    for (const classified_note& note : summary->notes)
      if (note.may_fail) summary->strict_failure = true;
  // This refusal comes before the identity, launcher and output are touched, so nothing is
  // written.
  if (summary->strict_failure) {
    *err = "--strict: the packed program may fail for the reasons above; nothing is written";
    return pack_result::failed;
  }

  identity_inputs identity;
  if (load_identity_inputs(options.identity, &identity, err) != 0) return pack_result::failed;
  if (check_native_entries(entries, &summary->native_modules, err) != 0) return pack_result::failed;
  std::vector<uint8_t> launcher;
  std::vector<std::string> launcher_notes;
  // With --archive-only the launcher stays empty and write_packed writes the archive and trailer
  // alone.
  if (!options.archive_only && prepare_launcher(options, identity, &launcher, &launcher_notes, err) != 0)
    return pack_result::failed;
  // Launcher notes are added after the strict check, so they never make --strict refuse.
  for (const std::string& text : launcher_notes) summary->notes.push_back(classify_note(text, true));

  fs::path output = path_from_utf8(options.output);
  staged_output staged;
  if (stage_output(output, !options.archive_only, &staged, err) != 0) return pack_result::failed;
  pack_sink sink;
  sink_start(&sink, staged.file);
  // On failure the staged file is abandoned and the entry list is cleared, so no report lists
  // entries that were never written.
  if (write_packed(launcher, entries, output, options.verbosity >= 0, &sink, summary, err) != 0) {
    abandon_output(&staged);
    summary->entries.clear();
    return pack_result::failed;
  }
  // A commit that fails also ends as failed.
  return commit_output(&staged, err) == 0 ? pack_result::packed : pack_result::failed;
}
