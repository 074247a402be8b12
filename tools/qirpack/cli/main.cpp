// qirpack: packs an application into a launcher copy or a .qir archive.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/qirpack/cli/listing.h"
#include "tools/qirpack/cli/notices.h"
#include "tools/qirpack/cli/options.h"
#include "tools/qirpack/cli/pack.h"
#include "tools/qirpack/cli/unpack.h"
#include "tools/qirpack/cli/version_report.h"

#ifdef _WIN32
#include "win/console_utf8.h"
#include "win/utf8_arguments.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Names, paths and messages are UTF-8 inside qirpack, whatever the system's code page.
  argv = utf8_arguments(&argc, argv);
  use_utf8_console();
#endif
  pack_options options;
  std::string err;
  if (parse_options(argc, argv, &options, &err) != 0) {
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
  if (pack(options, &summary, &err) != 0) {
    std::fprintf(stderr, "qirpack: %s\n", err.c_str());
    return 1;
  }
  for (const std::string& note : summary.notes) std::fprintf(stderr, "qirpack: note: %s\n", note.c_str());
  std::string done = options.output + ": " + std::to_string(summary.files) + " files, " +
                     std::to_string(summary.native_modules) + " native modules, cache name " + summary.cache_name +
                     "; " + summary.modules_found + "\n";
  std::fputs(done.c_str(), stdout);
  for (const std::string& line : summary.details) std::printf("  %s\n", line.c_str());
  return 0;
}
