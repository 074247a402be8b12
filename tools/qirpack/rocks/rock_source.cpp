/*
 * Opens a rock's source, given as a folder, a rockspec file or an archive, and fills a rock_source
 * with the chosen rockspec file, its parsed spec and the root holding the sources. An archive is
 * unpacked into a scratch folder recorded in the rock_source, and close_rock_source removes that
 * folder. In a folder with several rockspecs, the one whose file-name version matches the source's
 * name or its debian/changelog is chosen. A source rock (".rock") holds a rockspec beside its own
 * source archive, which is unpacked as well and becomes the root.
 */
#include "tools/qirpack/rocks/rock_source.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/rocks/unpack_archive.h"

namespace fs = std::filesystem;

namespace {

bool is_rockspec_name(const fs::path& path) { return path_utf8(path.filename()).ends_with(".rockspec"); }

// The regular files of dir (links followed) whose names end in ".rockspec", sorted.
std::vector<fs::path> rockspecs_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error opening or reading dir ends the listing quietly, giving an empty or partial list.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (is_rockspec_name(it->path()) && fs::is_regular_file(it->path(), ec)) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// The entries of dir, sorted.
std::vector<fs::path> entries_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// The upstream version a rockspec's file name gives: "3.1.0" for luasocket-3.1.0-1.rockspec.
std::string version_of_name(const fs::path& rockspec) {
  // The name is known to end in ".rockspec", so the cut cannot underflow:
  // "luasocket-3.1.0-1.rockspec" gives the stem "luasocket-3.1.0-1", with the revision '-' before
  // "1" and the version '-' before "3.1.0".
  std::string stem = path_utf8(rockspec.filename());
  stem.resize(stem.size() - std::string_view(".rockspec").size());
  size_t revision = stem.rfind('-');
  // A stem with no '-', or one starting with it, has no version; the check on 0 also keeps
  // revision - 1 from wrapping.
  if (revision == std::string::npos || revision == 0) return "";
  size_t version = stem.rfind('-', revision - 1);
  if (version == std::string::npos) return "";
  return stem.substr(version + 1, revision - version - 1);
}

// The upstream version of debian/changelog's first entry: "3.1.0" for "3.1.0-1",
// "2.1.0" for "2.1.0+dfsg-2.2", "6.2.8" for "1:6.2.8-2". Empty when there is none.
std::string debian_upstream_version(const fs::path& root) {
  std::vector<uint8_t> bytes;
  std::string ignored;
  if (read_whole_file(root / "debian" / "changelog", &bytes, &ignored) != 0) return "";
  // Only the first line counts, read as "name (version) ...". For "1:6.2.8-2", the epoch up to ':'
  // is dropped first, then the revision from the last '-', then anything from '+' or '~': the
  // result is "6.2.8".
  std::string first(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
  size_t open = first.find(" ("), close = first.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  std::string version = first.substr(open + 2, close - open - 2);
  if (size_t colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
  if (size_t dash = version.rfind('-'); dash != std::string::npos) version.resize(dash);
  if (size_t mark = version.find_first_of("+~"); mark != std::string::npos) version.resize(mark);
  return version;
}

std::string names_of(const std::vector<fs::path>& files, const fs::path& dir) {
  std::string text;
  for (const fs::path& f : files) text += (text.empty() ? "" : ", ") + path_utf8(f.lexically_relative(dir));
  return text;
}

// The rockspec of a folder: the one at its top or in rockspecs/, or of several the one
// whose version the source's name (name_hint: the folder's or its archive's) or its
// debian/changelog gives. 0, or -1 with a message.
int choose_rockspec(const fs::path& dir, const std::string& shown, const std::string& name_hint, fs::path* out,
                    std::string* err) {
  // Rockspecs at the top come before those in rockspecs/, each group sorted.
  std::vector<fs::path> found = rockspecs_in(dir);
  std::vector<fs::path> more = rockspecs_in(dir / "rockspecs");
  found.insert(found.end(), more.begin(), more.end());
  if (found.empty()) {
    *err = shown + " holds no rockspec (at its top or in rockspecs/): give the rockspec file, or write one for it";
    return -1;
  }
  if (found.size() == 1) {
    *out = found[0];
    return 0;
  }
  std::string debian = debian_upstream_version(dir);
  std::vector<fs::path> matching;
  for (const fs::path& f : found) {
    std::string version = version_of_name(f);
    if (version.empty()) continue;
    // Hint "luasocket-3.1.0" matches "luasocket-3.1.0-1.rockspec" by its "-3.1.0" suffix. A file
    // whose name gives no version can match neither way.
    if (name_hint.ends_with("-" + version) || version == debian) matching.push_back(f);
  }
  if (matching.size() == 1) {
    *out = matching[0];
    return 0;
  }
  std::string source_version = name_hint;
  if (!debian.empty()) source_version += ", debian/changelog " + debian;
  // The rockspec file to give instead; an archive's must be unpacked first.
  std::error_code ec;
  // The example named in the advice is the last matching rockspec, or the last one found if none
  // match, written relative to dir with '/' separators.
  std::u8string generic = (matching.empty() ? found : matching).back().lexically_relative(dir).generic_u8string();
  std::string example(generic.begin(), generic.end());
  // When shown is a folder, a full path can be suggested. For an archive, the rockspec lies inside
  // the unpacked copy, so the advice is to unpack it first.
  std::string way = fs::is_directory(fs::u8path(shown), ec)
                        ? "give the one to build, as --build-native " +
                              path_utf8(fs::u8path(shown) / path_from_utf8(example))
                        : "unpack it and give the one to build, as --build-native FOLDER/" + example;
  *err = shown + " holds " + std::to_string(found.size()) + " rockspecs (" + names_of(found, dir) + ") and " +
         (matching.empty() ? std::string("none of them matches") : std::to_string(matching.size()) + " of them match") +
         " the source's version (" + source_version + "): " + way;
  return -1;
}

int read_spec(rock_source* out, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_whole_file(out->rockspec_file, &bytes, err) != 0) return -1;
  std::string text(bytes.begin(), bytes.end());
  // The "@" prefix is Lua's mark of a chunk name that is a file name, as its messages show it.
  std::string chunk = std::string("@").append(path_utf8(out->rockspec_file.filename()));
  if (read_rockspec(text, chunk, &out->spec, err) != 0) {
    *err = "rockspec " + path_utf8(out->rockspec_file) + " refused: " + *err;
    return -1;
  }
  return 0;
}

// The folder's name stem of an archive file: "luasocket-3.1.0" for luasocket-3.1.0.tar.gz.
std::string archive_stem(const fs::path& archive) {
  std::string name = path_utf8(archive.filename());
  for (const char* ext : {".src.rock", ".rock", ".tar.gz", ".tgz", ".zip"})
    if (name.ends_with(ext)) return name.substr(0, name.size() - std::string_view(ext).size());
  return name;
}

int open_folder(const fs::path& dir, const std::string& shown, const std::string& name_hint, bool source_rock,
                rock_source* out, std::string* err);

// An unpacked archive: a folder of its own, or one folder inside it.
int open_unpacked(const fs::path& dir, const std::string& shown, const std::string& name_hint, bool source_rock,
                  rock_source* out, std::string* err) {
  std::vector<fs::path> top = entries_of(dir);
  std::error_code ec;
  // An archive with no rockspec at its top and a single folder inside is opened at that folder,
  // which also supplies the name hint; it is not treated as a source rock.
  if (rockspecs_in(dir).empty() && top.size() == 1 && fs::is_directory(top[0], ec))
    return open_folder(top[0], shown, path_utf8(top[0].filename()), false, out, err);
  return open_folder(dir, shown, name_hint, source_rock, out, err);
}

int open_folder(const fs::path& dir, const std::string& shown, const std::string& name_hint, bool source_rock,
                rock_source* out, std::string* err) {
  // The root is set only after a rockspec has been chosen and read.
  if (choose_rockspec(dir, shown, name_hint, &out->rockspec_file, err) != 0 || read_spec(out, err) != 0) return -1;
  out->root = dir;
  // A source rock: the rockspec beside the source's own archive.
  std::vector<fs::path> archives;
  // Reached with source_rock true only for an unpacked archive, so out->scratch is already set
  // here. Only a single archive is unpacked; with none or several, the folder itself is the root.
  if (source_rock)
    for (const fs::path& entry : entries_of(dir))
      if (is_source_archive(entry) && !fs::is_directory(entry)) archives.push_back(entry);
  if (archives.size() == 1) {
    fs::path source = out->scratch / "source";
    std::error_code ec;
    fs::create_directories(source, ec);
    if (unpack_archive(archives[0], source, err) != 0) return -1;
    std::vector<fs::path> top = entries_of(source);
    out->root = top.size() == 1 && fs::is_directory(top[0], ec) ? top[0] : source;
    return 0;
  }
  std::error_code ec;
  // The spec's source_dir becomes the root only if it names an existing folder under dir;
  // otherwise dir stays.
  if (!out->spec.source_dir.empty() && fs::is_directory(dir / fs::u8path(out->spec.source_dir), ec))
    out->root = dir / fs::u8path(out->spec.source_dir);
  return 0;
}

}  // namespace

int open_rock_source(const std::string& source, rock_source* out, std::string* err) {
  *out = rock_source();
  fs::path path = fs::u8path(source);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // The folder's own name, with links resolved (a link "src" to luasocket-3.1.0).
    fs::path named = fs::canonical(path, ec);
    // If the path cannot be resolved, the name hint falls back to the name as given.
    return open_folder(path, source, path_utf8((ec ? path : named).filename()), false, out, err);
  }
  if (!fs::is_regular_file(path, ec)) {
    *err = "--build-native " + source + ": no such folder or file";
    return -1;
  }
  if (is_rockspec_name(path)) {
    out->rockspec_file = path;
    if (read_spec(out, err) != 0) return -1;
    fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    out->root = path_utf8(folder.filename()) == "rockspecs" ? folder.parent_path() : folder;
    if (out->root.empty()) out->root = ".";
    return 0;
  }
  if (!is_source_archive(path)) {
    *err = "--build-native " + source +
           ": neither a folder, a rockspec nor an archive that qirpack unpacks (.tar.gz, .tgz, .zip, .src.rock)";
    return -1;
  }
  // A scratch folder is made only for archives. It stays recorded in out even if a later step
  // fails, so close_rock_source can still remove it.
  if (create_scratch_directory("qirpack-rock-", &out->scratch, err) != 0) return -1;
  fs::path unpacked = out->scratch / "unpacked";
  fs::create_directories(unpacked, ec);
  if (unpack_archive(path, unpacked, err) != 0) return -1;
  // Any name ending in ".rock", ".src.rock" included, is treated as a source rock.
  return open_unpacked(unpacked, source, archive_stem(path), path_utf8(path.filename()).ends_with(".rock"), out, err);
}

// The root is taken as given, with no search for a rockspec and no check of the folder.
int open_rock_with_rockspec(const fs::path& rockspec_file, const fs::path& root, rock_source* out, std::string* err) {
  *out = rock_source();
  out->rockspec_file = rockspec_file;
  out->root = root;
  return read_spec(out, err);
}

void close_rock_source(rock_source* source) {
  if (source->scratch.empty()) return;
  std::error_code ec;
  fs::remove_all(source->scratch, ec);
  // The path is cleared after removal, so a second call returns at once.
  source->scratch.clear();
}
