/*
 * Turns a Lua project file into the same option words a command line would carry, and puts the
 * real command line over them. read_project_settings runs the text in the settings environment and
 * takes the settings from the globals (stack slot 1) or from a returned table (slot 2). It checks
 * each key against the option table and has words_of spell each value as command-line words, which
 * parse_option_words then parses like argv. parse_command_line parses argv once to learn --config
 * and whether another command is asked for. It then reads the file into a fresh pack_options and
 * parses argv again over that result, so the command line wins. The file's inputs bypass the words
 * and are used only when the command line gives no operands.
 */
#include "tools/qirpack/cli/project_file.h"

#include <algorithm>
#include <map>

extern "C" {
#include "lua.h"
}

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/settings/lua_settings.h"

namespace {

// Looked up relative to the current working directory, by project_file_for.
constexpr const char* default_project_file = "qirpack.lua";

// The options that are commands of their own, never settings of a project.
constexpr const char* commands[] = {"--help", "--version", "--licenses", "--list", "--unpack-runtime", "--config"};

// An option's key in the file: "--exclude-module" is exclude_module.
std::string key_of(const option_row& row) {
  // Skips the two leading dashes of the long name, so a row's name must begin with "--";
  // "--cache-root" becomes cache_root.
  std::string key(row.name + 2);
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

// Lua's name for the type of the value at index, such as "number" or "table", as every message
// here quotes it.
const char* type_name(lua_State* L, int index) { return lua_typename(L, lua_type(L, index)); }

// The length of a table that is a list (keys 1 to n and no others), or -1.
long long list_length(lua_State* L, int index) {
  if (!lua_istable(L, index)) return -1;
  // lua_rawlen gives a border of the sequence, and counting every key with lua_next shows whether
  // other keys exist. {'a','b'} counts 2 and 2, so 2; {'a', x = 1} counts 1 and 2, so -1; {} gives
  // 0.
  long long n = static_cast<long long>(lua_rawlen(L, index));
  long long keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Pops the value and keeps the key, which lua_next needs for its next step.
    lua_pop(L, 1);
    keys++;
  }
  return keys == n ? n : -1;
}

// The value at index as strings: a string, or a list of strings when many is allowed.
int strings_of(lua_State* L, int index, const std::string& key, bool many, std::vector<std::string>* out,
               std::string* err) {
  // Made absolute because the pushes below shift relative indexes; words_of passes -1 for each
  // nested run.
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TSTRING) {
    out->push_back(lua_tostring(L, index));
    return 0;
  }
  // With many false every table fails here, so a single-valued key refuses a list as well as a
  // table of names.
  long long n = many ? list_length(L, index) : -1;
  if (n < 0) {
    *err = "key " + key + " takes " + (many ? "a string or a list of strings" : "a string") + ", not " +
           (lua_istable(L, index) ? "a table of other keys" : std::string("a ") + type_name(L, index));
    return -1;
  }
  for (long long i = 1; i <= n; i++) {
    lua_rawgeti(L, index, i);
    bool text = lua_type(L, -1) == LUA_TSTRING;
    if (text) out->push_back(lua_tostring(L, -1));
    // The type name is taken before the pop, while -1 is still the item.
    std::string type = type_name(L, -1);
    lua_pop(L, 1);
    if (!text) {
      *err = "key " + key + ": item " + std::to_string(i) + " is a " + type + ", not a string";
      return -1;
    }
  }
  return 0;
}

// The command-line words of one key's value.
int words_of(lua_State* L, int index, const option_row& row, const std::string& key, std::vector<std::string>* words,
             std::string* err) {
  // A false boolean adds no word, so false leaves the option as it would be without the key.
  bool is_bool = lua_type(L, index) == LUA_TBOOLEAN;
  bool on = is_bool && lua_toboolean(L, index);
  switch (row.value) {
    case option_value::none:
      if (!is_bool) {
        *err = "key " + key + " is a switch: true or false, not a " + type_name(L, index);
        return -1;
      }
      if (on) words->push_back(row.name);
      return 0;
    case option_value::optional:
      if (is_bool) {
        if (on) words->push_back(row.name);
        return 0;
      }
      if (lua_type(L, index) != LUA_TSTRING) {
        *err = "key " + key + " takes true, false or a string, not a " + type_name(L, index);
        return -1;
      }
      // The value is joined with '=' so the parser cannot take it for the next operand; clean =
      // '0' becomes --clean=0.
      words->push_back(std::string(row.name) + "=" + lua_tostring(L, index));
      return 0;
    case option_value::arguments: {
      // true: one run without arguments; a list of strings: one run; a list of lists: each.
      if (is_bool) {
        if (on) words->push_back(row.name);
        return 0;
      }
      std::vector<std::vector<std::string>> runs;
      long long n = list_length(L, index);
      // Item 1 is pushed only when the list is non-empty and popped on the same condition, which
      // keeps the stack balanced. A list whose first item is a table is read as a list of runs; a
      // string item in it then counts as a run of one argument.
      bool nested = n > 0 && (lua_rawgeti(L, index, 1), lua_istable(L, -1));
      if (n > 0) lua_pop(L, 1);
      if (nested) {
        for (long long i = 1; i <= n; i++) {
          lua_rawgeti(L, index, i);
          runs.emplace_back();
          int rc = strings_of(L, -1, key + "[" + std::to_string(i) + "]", true, &runs.back(), err);
          lua_pop(L, 1);
          if (rc != 0) return -1;
        }
      } else {
        runs.emplace_back();
        // An empty table gives one run without arguments, written with a "--" word, unlike true.
        if (strings_of(L, index, key, true, &runs.back(), err) != 0) return -1;
      }
      // Each run becomes --record -- and its arguments: record = {{'a'}, {'b','c'}} gives --record
      // -- a --record -- b c.
      for (const std::vector<std::string>& run : runs) {
        words->push_back(row.name);
        words->push_back("--");
        words->insert(words->end(), run.begin(), run.end());
      }
      return 0;
    }
    case option_value::required:
    case option_value::nonempty: {
      std::vector<std::string> values;
      // A repeatable option gives one word per list item, and any other option refuses a list:
      // module = {'a','b'} gives --module=a --module=b.
      if (strings_of(L, index, key, row.repeatable, &values, err) != 0) return -1;
      for (const std::string& v : values) words->push_back(std::string(row.name) + "=" + v);
      return 0;
    }
  }
  return 0;
}

// The keys of the settings table at index: its string keys, less the environment's own
// names when it is the environment; an empty string for a key that is no string.
std::vector<std::string> settings_keys(lua_State* L, int index) {
  std::vector<std::string> keys;
  lua_pushnil(L);
  // The key stays on the stack for lua_next. A non-string key is kept as an empty string so that
  // the caller can refuse it rather than lose it.
  while (lua_next(L, index) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) {
      keys.emplace_back();
      continue;
    }
    std::string key = lua_tostring(L, -1);
    // Slot 1 holds the globals in read_project_settings, so only there are the names that
    // is_settings_environment_name accepts dropped.
    if (index != 1 || !is_settings_environment_name(key)) keys.push_back(key);
  }
  return keys;
}

}  // namespace

std::string project_file_for(const pack_options& command_line) {
  // A --config path is returned without checking that it exists; read_whole_file then reports it
  // when it is missing.
  if (!command_line.config.empty()) return command_line.config;
  return kind_of_path(default_project_file) == path_missing ? std::string() : default_project_file;
}

int read_project_settings(const std::string& text, const std::string& chunk_name, pack_options* options,
                          std::vector<std::string>* inputs, std::string* err) {
  std::string why;
  lua_state_ptr state = run_lua_settings(text, chunk_name, &why);
  if (!state) {
    *err = why;
    return -1;
  }
  lua_State* L = state.get();
  // A file returns its table, or sets globals: one of the two.
  int table = 1;
  // A returned table is taken only when settings_keys finds no globals besides the environment's
  // own names.
  if (lua_istable(L, 2)) {
    if (!settings_keys(L, 1).empty()) {
      *err = "it both sets globals and returns a table: keep the settings in one of the two";
      return -1;
    }
    table = 2;
  } else if (!lua_isnil(L, 2)) {
    *err = std::string("it returns a ") + type_name(L, 2) + ": return a table of settings, or set them as globals";
    return -1;
  }
  std::map<std::string, const option_row*> rows;
  // Maps each file key to its option row, with key_of deriving the key from the long name.
  for (const option_row& row : option_table()) rows[key_of(row)] = &row;
  // The keys in a fixed order, recording runs last (their arguments run to the end).
  std::vector<std::string> keys = settings_keys(L, table);
  // Checked before sorting, so one non-string key fails the whole file.
  for (const std::string& key : keys)
    if (key.empty()) {
      *err = "a key that is no string: every key is an option's name";
      return -1;
    }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    // Recording runs go last and the rest by name: output, record, module sort to module, output,
    // record, so no other option word falls after a run's "--".
    return (a == "record") != (b == "record") ? b == "record" : a < b;
  });
  std::vector<std::string> words;
  for (const std::string& key : keys) {
    lua_getfield(L, table, key.c_str());
    int rc = 0;
    auto row = rows.find(key);
    // inputs is tested first: it has no option row and goes straight to *inputs, never into the
    // words.
    if (key == "inputs") {
      rc = strings_of(L, -1, key, true, inputs, err);
    } else if (row == rows.end()) {
      // The candidates for a suggestion are inputs and every option key, so outptu suggests
      // output.
      std::vector<std::string> known{"inputs"};
      for (const auto& [name, ignored] : rows) known.push_back(name);
      std::string near = closest_name(key, known);
      *err = "unknown key " + key + (near.empty() ? "" : "; did you mean " + near + "?");
      rc = -1;
    } else if (std::find_if(std::begin(commands), std::end(commands),
                            [&](const char* c) { return row->second->name == std::string(c); }) != std::end(commands)) {
      *err = "key " + key + " is not a setting: " + row->second->name + " is a command of its own";
      rc = -1;
    } else {
      // The field was just pushed, so the top index is its absolute index.
      rc = words_of(L, lua_gettop(L), *row->second, key, &words, err);
    }
    // Every branch leaves the pushed field on the stack, and it is popped here before any error
    // return.
    lua_pop(L, 1);
    if (rc != 0) return -1;
  }
  std::vector<const char*> pointers;
  for (const std::string& w : words) pointers.push_back(w.c_str());
  // The pointers borrow from words, which outlives the call. The words are parsed exactly like
  // argv, so the file meets every rule of the command line.
  return parse_option_words(static_cast<int>(pointers.size()), pointers.data(), options, err);
}

int parse_command_line(int argc, const char* const* argv, pack_options* options, std::string* used, std::string* err) {
  used->clear();
  pack_options command_line;
  // Skips argv[0]; this first parse only decides which project file applies.
  if (parse_option_words(argc - 1, argv + 1, &command_line, err) != 0) return -1;
  // A command that packs nothing, such as --list, reads no file.
  std::string file = is_other_command(command_line) ? std::string() : project_file_for(command_line);
  if (file.empty()) {
    *options = command_line;
    return check_option_combination(*options, err);
  }
  std::vector<uint8_t> bytes;
  if (read_whole_file(path_from_utf8(file), &bytes, err) != 0) return -1;
  pack_options merged;
  std::vector<std::string> inputs;
  // The "@" prefix makes Lua name the chunk by the file, so its messages begin with "file:line:".
  if (read_project_settings(std::string(bytes.begin(), bytes.end()), "@" + file, &merged, &inputs, err) != 0) {
    // Lua's own messages name the file and line already.
    if (!err->starts_with(file + ":")) *err = file + ": " + *err;
    return -1;
  }
  // Parsing argv again over the file's options lets a value replace the file's and a repeatable
  // option add to its list.
  if (parse_option_words(argc - 1, argv + 1, &merged, err) != 0) return -1;
  // Operands on the command line replace the file's inputs entirely; the file's are used only when
  // there are none.
  if (merged.inputs.empty()) merged.inputs = inputs;
  // Records the file actually used, whether --config gave it or it was found by default.
  merged.config = file;
  *options = merged;
  *used = file;
  return check_option_combination(*options, err);
}
