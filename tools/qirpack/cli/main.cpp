// qirpack: packs an application into a launcher copy or a .qir archive.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/qirpack/cli/listing.h"
#include "tools/qirpack/cli/notices.h"
#include "tools/qirpack/cli/options.h"
#include "tools/qirpack/cli/pack.h"
#include "tools/qirpack/cli/project_file.h"
#include "tools/qirpack/cli/report.h"
#include "tools/qirpack/cli/unpack.h"
#include "tools/qirpack/cli/version_report.h"
#include "tools/qirpack/files/exit_cleanup.h"
#include "tools/qirpack/files/file_io.h"

#ifdef _WIN32
#include "win/console_utf8.h"
#include "win/utf8_arguments.h"
#endif

namespace {

// Count and noun: plural(1, "file", "files") gives "1 file", and plural(0, ...) gives "0 files".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The notes on stderr (with --strict, those that mean the program may fail as errors),
// unless -q; the optional modules found nowhere are in the summary instead.
void print_notes(const pack_options& options, const pack_summary& summary) {
  for (const classified_note& note : summary.notes) {
    if (note.kind == note_kind::optional_missing) continue;
    // Under --strict a note that may make the program fail prints as an error even with -q; every
    // other note prints only when verbosity is 0 or more.
    if (options.strict && note.may_fail)
      std::fprintf(stderr, "qirpack: error: %s\n", note.text.c_str());
    else if (options.verbosity >= 0)
      std::fprintf(stderr, "qirpack: note: %s\n", note.text.c_str());
  }
}

// The summary on stdout: one line, its details, and with -v why each module was packed
// and every item the folder inputs left out.
void print_summary(const pack_options& options, const pack_summary& summary, const std::string& project_file) {
  // Negative verbosity, from -q, prints no summary at all.
  if (options.verbosity < 0) return;
  std::string done = options.output + ": " + plural(summary.files, "file", "files") + ", " +
                     plural(summary.native_modules, "native module", "native modules") + ", cache name " +
                     summary.cache_name + "; " + summary.modules_found + "\n";
  std::fputs(done.c_str(), stdout);
  for (const std::string& line : summary.details) std::printf("  %s\n", line.c_str());
  // The rest needs -v; entries packed as folder or file contents get no "why" line.
  if (options.verbosity < 1) return;
  if (!project_file.empty()) std::printf("  settings: %s\n", project_file.c_str());
  for (const packed_entry& e : summary.entries)
    if (e.origin != "folder" && e.origin != "file")
      std::printf("  why %s: %s\n", e.name.c_str(), describe_origin(e).c_str());
  for (const left_out_item& item : summary.left_out)
    std::printf("  left out %s%s\n", item.path.c_str(), item.folder ? "/" : "");
}

int write_report(const pack_options& options, const pack_summary& summary, pack_result result,
                 const std::string& message) {
  // No --report path means no report and no error.
  if (options.report.empty()) return 0;
  std::string err;
  if (write_whole_file(path_from_utf8(options.report), report_json(options, summary, result, message), &err) != 0) {
    std::fprintf(stderr, "qirpack: %s\n", err.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

// Modes are tried in a fixed order, help, version, licenses, list, unpack, and the first one set
// runs and returns; packing runs only when none is set. Exit status is 2 for usage errors, 1 for
// failures and 0 otherwise.
int main(int argc, char** argv) {
#ifdef _WIN32
  // Names, paths and messages are UTF-8 inside qirpack, whatever the system's code page.
  argv = utf8_arguments(&argc, argv);
  use_utf8_console();
#endif
  install_exit_cleanup();
  pack_options options;
  std::string err, project_file;
  if (parse_command_line(argc, argv, &options, &project_file, &err) != 0) {
    std::fprintf(stderr, "qirpack: %s\nTry 'qirpack --help'.\n", err.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version_report(options.launcher).c_str(), stdout);
    return 0;
  }
  if (options.licenses) {
    std::string_view notices = third_party_notices();
    std::fwrite(notices.data(), 1, notices.size(), stdout);
    return 0;
  }
  if (!options.list.empty()) {
    std::string listing;
    if (list_packed_file(options.list, &listing, &err) != 0) {
      std::fprintf(stderr, "qirpack: %s\n", err.c_str());
      return 1;
    }
    std::fputs(listing.c_str(), stdout);
    return 0;
  }
  if (!options.unpack_runtime.empty()) {
    unpack_summary unpacked;
    if (unpack_runtime(options, &unpacked, &err) != 0) {
      std::fprintf(stderr, "qirpack: %s\n", err.c_str());
      return 1;
    }
    std::string done = unpacked.dir + ": " + std::to_string(unpacked.payload_files) +
                       " files of the launcher's payload, " + std::to_string(unpacked.native_files) +
                       " native modules and DLLs\n";
    std::fputs(done.c_str(), stdout);
    return 0;
  }
  pack_summary summary;
  pack_result result = pack(options, &summary, &err);
  // Notes and the report are written whether or not the pack succeeded, so a failed pack still
  // leaves a report carrying its result and message.
  print_notes(options, summary);
  int reported = write_report(options, summary, result, err);
  if (result != pack_result::packed) {
    std::fprintf(stderr, "qirpack: %s\n", err.c_str());
    if (result == pack_result::usage_error) return 2;
    return 1;
  }
  print_summary(options, summary, project_file);
  // A report that could not be written turns a successful pack into status 1, though the output
  // and the summary are already written.
  return reported == 0 ? 0 : 1;
}
