// The values a settings chunk computed, copied out of its Lua state into plain records,
// so that nothing of the chunk (a metamethod, a function) runs while they are read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct lua_State;

// A table's key: an integer, or a string.
struct lua_key {
  bool index = false;  // an integer key, in number; otherwise name holds it
  long long number = 0;
  std::string name;
};

enum class lua_kind { nil, boolean, number, string, table, other };

struct lua_value {
  lua_kind kind = lua_kind::nil;
  bool flag = false;  // a boolean's value
  std::string text;   // a string, or a number as Lua writes it
  // A table's entries, sorted: the integer keys in order, then the names in byte order.
  std::vector<lua_key> keys;
  std::vector<lua_value> values;

  // The value under the name key, or nullptr.
  const lua_value* field(std::string_view key) const;
  lua_value* field(std::string_view key);
  // True for a table whose keys are exactly 1..n (an empty table counts).
  bool is_list() const;
  // A string, or a number as its text.
  bool is_text() const { return kind == lua_kind::string || kind == lua_kind::number; }
};

// Copies the value at index of L with raw reads only. Tables nested deeper than 32, more
// than 100000 values in all, or a table met again inside itself (a cycle) are refused.
// 0, or -1 with a message.
int copy_lua_value(lua_State* L, int index, lua_value* out, std::string* err);

// Applies the per-platform tables of a settings tree for the platforms given, in order:
// wherever a table holds a field "platforms", each of its tables named in platforms is
// merged over that table (a later platform wins), and "platforms" is removed. A merge
// goes field by field into tables of names; a list, or any value that is not such a
// table on both sides, replaces what was there whole.
void apply_platforms(lua_value* value, const std::vector<std::string>& platforms);
