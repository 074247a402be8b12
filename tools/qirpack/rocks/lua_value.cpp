/*
 * Copies a Lua value off a lua_State into a lua_value tree of plain C++ data, then merges platform
 * overrides into that tree. copy_value walks tables with raw lua_next, keeps only string and
 * integer keys, sorts each table's keys (integers first by value, then names) and refuses cycles,
 * nesting deeper than 32 tables and more than 100000 values in all. apply_platforms removes a
 * table's "platforms" field and merges into that table the sub-tables named by the given
 * platforms, then recurses.
 */
#include "tools/qirpack/rocks/lua_value.h"

#include <algorithm>
#include <numeric>

extern "C" {
#include "lua.h"
}

namespace {

constexpr int max_depth = 32;
constexpr long max_values = 100000;

struct copy_state {
  // Tables are identified by lua_topointer; a table reached twice along separate branches is
  // copied twice, and only a table inside its own path is refused.
  std::vector<const void*> path;  // the tables being copied, outermost first
  // Counts down once per value copied, tables and their nested values included; keys are not
  // counted.
  long left = max_values;
};

// Integer keys sort before names (a.index true against false gives true); integers compare by
// value, names bytewise.
bool key_before(const lua_key& a, const lua_key& b) {
  if (a.index != b.index) return a.index;
  return a.index ? a.number < b.number : a.name < b.name;
}

int copy_value(lua_State* L, int index, lua_value* out, copy_state* st, std::string* err) {
  // Decrementing before the test lets exactly max_values values through and fails on the next one.
  if (--st->left < 0) {
    *err = "holds more than " + std::to_string(max_values) + " values";
    return -1;
  }
  // Made absolute so that the pushes below do not shift what index refers to.
  index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      out->kind = lua_kind::nil;
      return 0;
    case LUA_TBOOLEAN:
      out->kind = lua_kind::boolean;
      out->flag = lua_toboolean(L, index);
      return 0;
    case LUA_TNUMBER:
      out->kind = lua_kind::number;
      if (lua_isinteger(L, index)) {
        // Integers become decimal text; floats go through Lua's own conversion on a copy, e.g. 0.5
        // gives "0.5".
        out->text = std::to_string(lua_tointeger(L, index));
      } else {
        lua_pushvalue(L, index);  // lua_tolstring turns the copy into a string, not the original
        out->text = lua_tostring(L, -1);
        lua_pop(L, 1);
      }
      return 0;
    case LUA_TSTRING: {
      out->kind = lua_kind::string;
      size_t size = 0;
      const char* s = lua_tolstring(L, index, &size);
      out->text.assign(s, size);
      return 0;
    }
    case LUA_TTABLE:
      break;
    default:
      // Functions, userdata and the like keep only their kind, with no content.
      out->kind = lua_kind::other;
      return 0;
  }
  const void* self = lua_topointer(L, index);
  if (std::find(st->path.begin(), st->path.end(), self) != st->path.end()) {
    *err = "holds a table inside itself";
    return -1;
  }
  if (static_cast<int>(st->path.size()) >= max_depth) {
    *err = "nests tables deeper than " + std::to_string(max_depth);
    return -1;
  }
  // Room for the key and value that lua_next pushes plus the pushes of a nested copy.
  if (!lua_checkstack(L, 4)) {
    *err = "nests tables too deep";
    return -1;
  }
  st->path.push_back(self);
  out->kind = lua_kind::table;
  std::vector<lua_key> keys;
  std::vector<lua_value> values;
  lua_pushnil(L);
  // lua_next leaves the key at -2 and the value at -1; only the value is popped, so the key stays
  // for the next step. Number keys are read with lua_tointeger rather than converted in place,
  // which would break the traversal.
  while (lua_next(L, index)) {  // raw: no __pairs, no __index
    lua_key key;
    bool taken = true;
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t size = 0;
      const char* s = lua_tolstring(L, -2, &size);
      key.name.assign(s, size);
    } else if (lua_type(L, -2) == LUA_TNUMBER && lua_isinteger(L, -2)) {
      key.index = true;
      key.number = lua_tointeger(L, -2);
    } else {
      // Float, boolean and table keys are dropped along with their values.
      taken = false;  // a key of another kind names no setting
    }
    if (taken) {
      lua_value value;
      if (copy_value(L, -1, &value, st, err) != 0) {
        // Both key and value are popped; path is left as it stands because copy_lua_value discards
        // the state on failure.
        lua_pop(L, 2);
        return -1;
      }
      keys.push_back(std::move(key));
      values.push_back(std::move(value));
    }
    lua_pop(L, 1);
  }
  st->path.pop_back();
  // Sorting a permutation of indices keeps each key paired with its value.
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key_before(keys[a], keys[b]); });
  for (size_t i : order) {
    out->keys.push_back(std::move(keys[i]));
    out->values.push_back(std::move(values[i]));
  }
  return 0;
}

// Replaces the value of an equal key in place; otherwise inserts at the sorted position, so keys
// stay in key_before order.
void set_field(lua_value* table, const lua_key& key, lua_value value) {
  for (size_t i = 0; i < table->keys.size(); i++) {
    const lua_key& k = table->keys[i];
    if (k.index == key.index && (k.index ? k.number == key.number : k.name == key.name)) {
      table->values[i] = std::move(value);
      return;
    }
  }
  auto at = std::lower_bound(table->keys.begin(), table->keys.end(), key, key_before);
  size_t i = static_cast<size_t>(at - table->keys.begin());
  table->keys.insert(at, key);
  table->values.insert(table->values.begin() + static_cast<std::ptrdiff_t>(i), std::move(value));
}

// A table with any key outside 1..n in order; an empty table counts as a list, so it is never a
// map.
bool is_map(const lua_value& v) { return v.kind == lua_kind::table && !v.is_list(); }

// Named fields that are maps on both sides merge recursively; anything else, integer keys and
// lists included, is replaced by over's value. For example, base {a={x=1,y=2}} with over {a={y=3}}
// gives {a={x=1,y=3}}.
void merge_over(lua_value* base, const lua_value& over) {
  for (size_t i = 0; i < over.keys.size(); i++) {
    const lua_key& key = over.keys[i];
    const lua_value& value = over.values[i];
    lua_value* there = key.index ? nullptr : base->field(key.name);
    if (there && is_map(*there) && is_map(value))
      merge_over(there, value);
    else
      set_field(base, key, value);
  }
}

}  // namespace

// Linear search over named keys only; integer keys never match.
const lua_value* lua_value::field(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); i++)
    if (!keys[i].index && keys[i].name == key) return &values[i];
  return nullptr;
}

lua_value* lua_value::field(std::string_view key) {
  return const_cast<lua_value*>(static_cast<const lua_value*>(this)->field(key));
}

// Relies on keys being sorted: {1,2,3} is a list, {1,3} is not, and an empty table is.
bool lua_value::is_list() const {
  if (kind != lua_kind::table) return false;
  for (size_t i = 0; i < keys.size(); i++)
    if (!keys[i].index || keys[i].number != static_cast<long long>(i) + 1) return false;
  return true;
}

// out is reset and a fresh state is used on each call, so limits and the cycle path do not carry
// over.
int copy_lua_value(lua_State* L, int index, lua_value* out, std::string* err) {
  copy_state st;
  *out = lua_value();
  return copy_value(L, index, out, &st, err);
}

void apply_platforms(lua_value* value, const std::vector<std::string>& platforms) {
  if (value->kind != lua_kind::table) return;
  for (size_t i = 0; i < value->keys.size(); i++) {
    // The "platforms" field is taken out before merging, so it never reaches the result itself.
    if (value->keys[i].index || value->keys[i].name != "platforms") continue;
    lua_value tables = std::move(value->values[i]);
    value->keys.erase(value->keys.begin() + static_cast<std::ptrdiff_t>(i));
    value->values.erase(value->values.begin() + static_cast<std::ptrdiff_t>(i));
    // Platforms are merged in the given order, so a later one overrides an earlier one on the same
    // fields; non-map entries are ignored.
    for (const std::string& platform : platforms) {
      const lua_value* over = tables.field(platform);
      if (over && is_map(*over)) merge_over(value, *over);
    }
    break;
  }
  // Recursion runs after the merge, so "platforms" fields inside merged values are resolved too.
  for (lua_value& child : value->values) apply_platforms(&child, platforms);
}
