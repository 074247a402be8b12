#include "tools/qirpack/modules/lua_requires.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>

#include "tools/qirpack/modules/lua_lexer.h"

namespace {

constexpr size_t no_token = static_cast<size_t>(-1);

// A wrapper found in one reading is followed in the next: a wrapper of a wrapper needs
// one more. Far beyond what real programs nest.
constexpr int most_readings = 8;

// What the reading knows of the value a local name holds.
struct binding {
  enum kind_t {
    unknown,
    constant,      // a string constant: text
    prefix,        // a string that starts with text
    names,         // each of list, in turn (a loop variable)
    param,         // a function's parameter, behind text (a literal prefix)
    wrapper,       // a wrapper function
    module,        // what require "text" returned
    module_field,  // the field of that module
    file,          // a file opened from the literal path text
    file_text,     // what was read from it
  } kind = unknown;
  std::string text;
  std::vector<std::string> list;
  size_t function = no_token;  // param: the function it belongs to; wrapper: the wrapper
  int position = 0;            // param: its place among the function's parameters
  bool open_end = false;       // param: more text follows it
  std::string field;           // module_field
};

// What an expression gives as a module name.
struct name_shape {
  enum kind_t { computed, literal, prefix, names, param } kind = computed;
  std::string text;  // the literal, the prefix, or for param the literal in front of it
  std::vector<std::string> list;
  size_t function = no_token;  // param: whose
  int position = 0;
  bool open_end = false;
};

// How a function is named where it is defined.
struct function_name {
  enum kind_t { anonymous, plain, field } kind = anonymous;
  bool is_local = false;
  bool method = false;  // `function t:f`: self is its first parameter
  std::string name;     // plain: the name; field: the field
  std::string table;    // field: the table's text ("M", "a.b"); empty in a table constructor
  std::string shown;    // as written
  int line = 0;
};

struct wrapper_def {
  require_wrapper w;
  size_t function = no_token;
};

struct scope {
  size_t end;                         // the token that closes it
  std::vector<std::string> declared;  // its locals, each shadowing what was bound before
};

// A require found, with where its call ends for the fallback rule.
struct found_call {
  size_t token;  // the `require` name, or the wrapper's
  size_t close;  // the closing parenthesis of pcall(...) or of an optional wrapper's call
};

struct reader {
  const std::vector<lua_token>& t;
  std::vector<size_t> partner;                        // the other end of each bracket pair and block
  std::map<size_t, function_name> functions;          // by `function` token
  std::map<size_t, wrapper_def> known;                // the wrappers earlier readings found
  std::map<size_t, wrapper_def> found;                // the wrappers this reading found
  std::map<size_t, int> wrapper_index;                // function token to its index in out.wrappers
  std::map<std::string, size_t> global_wrappers;      // plain wrappers that are not locals
  std::map<std::string, std::vector<binding>> bound;  // innermost last
  std::vector<scope> scopes;
  std::vector<char> open_brackets;
  std::map<size_t, std::vector<std::pair<std::string, binding>>> loop_bindings;  // by `do`
  std::vector<found_call> calls;                                                 // one per entry of out.required
  std::set<std::string> strings_seen;
  lua_source_reading out;
};

bool is_symbol(const reader& r, size_t i, std::string_view s) {
  return i < r.t.size() && r.t[i].kind == lua_token_kind::symbol && r.t[i].text == s;
}
bool is_name(const reader& r, size_t i, std::string_view s) {
  return i < r.t.size() && r.t[i].kind == lua_token_kind::name && r.t[i].text == s;
}
bool is_any_name(const reader& r, size_t i) { return i < r.t.size() && r.t[i].kind == lua_token_kind::name; }
bool is_string(const reader& r, size_t i) { return i < r.t.size() && r.t[i].kind == lua_token_kind::string; }

bool opens_block(const lua_token& t) {
  return t.kind == lua_token_kind::name &&
         (t.text == "function" || t.text == "if" || t.text == "do" || t.text == "repeat");
}
bool closes_block(const lua_token& t) {
  return t.kind == lua_token_kind::name && (t.text == "end" || t.text == "until");
}

// Pairs each bracket with its partner and each block keyword (function, if, do, repeat;
// `while` and `for` open theirs with `do`) with its end or until.
void pair_up(reader* r) {
  r->partner.assign(r->t.size(), no_token);
  std::vector<size_t> brackets, blocks;
  for (size_t i = 0; i < r->t.size(); i++) {
    const lua_token& tok = r->t[i];
    if (tok.kind == lua_token_kind::symbol && tok.text.size() == 1) {
      char c = tok.text[0];
      if (c == '(' || c == '[' || c == '{') {
        brackets.push_back(i);
      } else if ((c == ')' || c == ']' || c == '}') && !brackets.empty()) {
        r->partner[i] = brackets.back();
        r->partner[brackets.back()] = i;
        brackets.pop_back();
      }
    } else if (opens_block(tok)) {
      blocks.push_back(i);
    } else if (closes_block(tok) && !blocks.empty()) {
      r->partner[i] = blocks.back();
      r->partner[blocks.back()] = i;
      blocks.pop_back();
    }
  }
}

// The name of the function whose keyword is at i: `local function f`, `function f`,
// `function a.b:c`, `local f = function`, `a.b = function`, `{ f = function ... }`.
function_name name_written(const reader& r, size_t i) {
  function_name f;
  f.line = r.t[i].line;
  if (is_any_name(r, i + 1)) {
    std::vector<std::string> parts{r.t[i + 1].text};
    size_t j = i + 1;
    while ((is_symbol(r, j + 1, ".") || is_symbol(r, j + 1, ":")) && is_any_name(r, j + 2)) {
      f.method = is_symbol(r, j + 1, ":");
      parts.push_back(r.t[j + 2].text);
      f.shown += r.t[j].text + r.t[j + 1].text;
      j += 2;
    }
    f.shown += r.t[j].text;
    f.name = parts.back();
    if (parts.size() == 1) {
      f.kind = function_name::plain;
      f.is_local = i > 0 && is_name(r, i - 1, "local");
    } else {
      f.kind = function_name::field;
      parts.pop_back();
      for (const std::string& p : parts) f.table += (f.table.empty() ? "" : ".") + p;
    }
    return f;
  }
  if (i < 2 || !is_symbol(r, i - 1, "=") || !is_any_name(r, i - 2)) return f;
  size_t k = i - 2;
  std::vector<std::string> parts{r.t[k].text};
  while (k >= 2 && is_symbol(r, k - 1, ".") && is_any_name(r, k - 2)) {
    parts.insert(parts.begin(), r.t[k - 2].text);
    k -= 2;
  }
  f.name = parts.back();
  if (parts.size() > 1) {
    f.kind = function_name::field;
    parts.pop_back();
    for (const std::string& p : parts) f.table += (f.table.empty() ? "" : ".") + p;
    f.shown = f.table + "." + f.name;
  } else if (k > 0 && (is_symbol(r, k - 1, "{") || is_symbol(r, k - 1, ",") || is_symbol(r, k - 1, ";"))) {
    f.kind = function_name::field;  // a field of a table constructor
    f.shown = f.name;
  } else if (k == 0 || !is_symbol(r, k - 1, ".")) {
    f.kind = function_name::plain;
    f.is_local = k > 0 && is_name(r, k - 1, "local");
    f.shown = f.name;
  }
  return f;
}

function_name name_function(const reader& r, size_t i) {
  function_name f = name_written(r, i);
  // A metamethod (__index, __call) is called by Lua, never by a name a caller writes.
  if (f.name.starts_with("__")) f.kind = function_name::anonymous;
  return f;
}

void name_functions(reader* r) {
  for (size_t i = 0; i < r->t.size(); i++)
    if (is_name(*r, i, "function") && r->partner[i] != no_token) r->functions[i] = name_function(*r, i);
}

const binding* lookup(const reader& r, const std::string& name) {
  auto it = r.bound.find(name);
  return it == r.bound.end() || it->second.empty() ? nullptr : &it->second.back();
}

// Binds name in the innermost scope (or for the whole file, outside any block).
void declare(reader* r, const std::string& name, binding b) {
  if (!r->scopes.empty()) r->scopes.back().declared.push_back(name);
  std::vector<binding>& stack = r->bound[name];
  if (r->scopes.empty() && !stack.empty()) stack.pop_back();  // a file-level local again
  stack.push_back(std::move(b));
}

// The token after the bracket group that starts at i, or after token i itself.
size_t skip_group(const reader& r, size_t i) {
  if (i < r.t.size() && r.partner[i] != no_token && r.partner[i] > i && r.t[i].kind == lua_token_kind::symbol)
    return r.partner[i] + 1;
  return i + 1;
}

// The end of the argument that starts at from: the next ',' at its own bracket level,
// or limit.
size_t argument_end(const reader& r, size_t from, size_t limit) {
  size_t i = from;
  while (i < limit && !is_symbol(r, i, ",")) i = skip_group(r, i);
  return i < limit ? i : limit;
}

// The arguments of the call whose argument list starts at i: `(a, b)`, `"s"` or `{...}`,
// each as its first token and the token after it; *close gets the list's last token.
bool call_arguments(const reader& r, size_t i, std::vector<std::pair<size_t, size_t>>* args, size_t* close) {
  args->clear();
  if (is_string(r, i)) {
    args->emplace_back(i, i + 1);
    *close = i;
    return true;
  }
  if ((!is_symbol(r, i, "(") && !is_symbol(r, i, "{")) || r.partner[i] == no_token) return false;
  *close = r.partner[i];
  if (is_symbol(r, i, "{")) {
    args->emplace_back(i, *close + 1);
    return true;
  }
  for (size_t from = i + 1; from < *close;) {
    size_t end = argument_end(r, from, *close);
    args->emplace_back(from, end);
    from = end + 1;
  }
  return true;
}

// The token after a suffixed expression that starts at i: a name or a parenthesised
// expression, then fields, indexes, method names and call arguments.
size_t suffixed_end(const reader& r, size_t i) {
  size_t j = is_symbol(r, i, "(") ? skip_group(r, i) : i + 1;
  for (;;) {
    if ((is_symbol(r, j, ".") || is_symbol(r, j, ":")) && is_any_name(r, j + 1))
      j += 2;
    else if (is_symbol(r, j, "[") || is_symbol(r, j, "(") || is_symbol(r, j, "{"))
      j = skip_group(r, j);
    else if (is_string(r, j))
      j++;
    else
      return j;
  }
}

// The string values of a table constructor of literals only ({"a", "b"}, {x = "a"},
// {["k"] = "a"}), between the braces at open and close; false for any other table.
bool literal_table(const reader& r, size_t open, size_t close, std::vector<std::string>* out) {
  out->clear();
  size_t i = open + 1;
  while (i < close) {
    if (is_any_name(r, i) && is_symbol(r, i + 1, "=")) {
      i += 2;
    } else if (is_symbol(r, i, "[") && is_string(r, i + 1) && is_symbol(r, i + 2, "]") && is_symbol(r, i + 3, "=")) {
      i += 4;
    }
    if (!is_string(r, i)) return false;
    out->push_back(r.t[i].text);
    i++;
    if (i < close && !is_symbol(r, i, ",") && !is_symbol(r, i, ";")) return false;
    if (i < close) i++;
  }
  return true;
}

// True when text may start a module name: letters, digits, '_', '-' and dots, not
// beginning with a dot.
bool is_name_prefix(std::string_view text) {
  if (text.empty() || text.front() == '.') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

// A format pattern's literal start: text before its first '%', or all of it.
name_shape format_shape(const std::string& pattern) {
  name_shape s;
  size_t mark = pattern.find('%');
  s.kind = mark == std::string::npos ? name_shape::literal : name_shape::prefix;
  s.text = pattern.substr(0, mark);
  return s;
}

name_shape shape_of_binding(const binding& b) {
  name_shape s;
  switch (b.kind) {
    case binding::constant:
      s.kind = name_shape::literal;
      break;
    case binding::prefix:
      s.kind = name_shape::prefix;
      break;
    case binding::names:
      s.kind = name_shape::names;
      break;
    case binding::param:
      s.kind = name_shape::param;
      s.function = b.function;
      s.position = b.position;
      s.open_end = b.open_end;
      break;
    default:
      return s;
  }
  s.text = b.text;
  s.list = b.list;
  return s;
}

// A parameter's shape behind a literal (`"a." .. p`), with more text after it or not.
name_shape param_shape(const binding& p, const std::string& before, bool more) {
  name_shape s = shape_of_binding(p);
  s.text = before + s.text;
  s.open_end = s.open_end || more;
  return s;
}

// What the expression of tokens [b, e) gives as a module name.
name_shape shape_of(const reader& r, size_t b, size_t e) {
  while (e > b + 1 && is_symbol(r, b, "(") && r.partner[b] == e - 1) {
    b++;
    e--;
  }
  name_shape computed;
  if (b >= e) return computed;
  const binding* named = is_any_name(r, b) ? lookup(r, r.t[b].text) : nullptr;
  if (e - b == 1) {
    if (is_string(r, b)) return name_shape{name_shape::literal, r.t[b].text, {}};
    return named ? shape_of_binding(*named) : computed;
  }
  if (is_string(r, b) && is_symbol(r, b + 1, "..")) {
    const binding* tail = is_any_name(r, b + 2) ? lookup(r, r.t[b + 2].text) : nullptr;
    if (tail && tail->kind == binding::param && (e - b == 3 || is_symbol(r, b + 3, "..")))
      return param_shape(*tail, r.t[b].text, e - b > 3);
    if (e - b == 3 && tail && tail->kind == binding::names) {
      name_shape s{name_shape::names, "", {}};
      for (const std::string& name : tail->list) s.list.push_back(r.t[b].text + name);
      return s;
    }
    return name_shape{name_shape::prefix, r.t[b].text, {}};
  }
  if (named && named->kind == binding::param && is_symbol(r, b + 1, "..")) return param_shape(*named, "", true);
  if (named && (named->kind == binding::constant || named->kind == binding::prefix) && is_symbol(r, b + 1, ".."))
    return name_shape{name_shape::prefix, named->text, {}};
  // ("a.b.%s"):format(x), P:format(x) and string.format("a.b.%s", x).
  if (is_symbol(r, b, "(") && r.partner[b] == b + 2 && is_string(r, b + 1) && is_symbol(r, b + 3, ":") &&
      is_name(r, b + 4, "format"))
    return format_shape(r.t[b + 1].text);
  if (named && named->kind == binding::constant && is_symbol(r, b + 1, ":") && is_name(r, b + 2, "format"))
    return format_shape(named->text);
  if (is_name(r, b, "string") && is_symbol(r, b + 1, ".") && is_name(r, b + 2, "format") && is_symbol(r, b + 3, "(") &&
      is_string(r, b + 4))
    return format_shape(r.t[b + 4].text);
  return computed;
}

// What the expression [b, e) is as a file: one opened from a literal path
// (`io.open("x.lua")`, also inside assert), or the text read from one
// (`f:read("a")`, `io.open("x.lua"):read("*a")`); binding::unknown otherwise.
binding file_shape(const reader& r, size_t b, size_t e) {
  while (e > b + 1 && is_symbol(r, b, "(") && r.partner[b] == e - 1) {
    b++;
    e--;
  }
  binding none;
  if (b >= e) return none;
  if (e - b == 1) {
    const binding* named = is_any_name(r, b) ? lookup(r, r.t[b].text) : nullptr;
    return named && (named->kind == binding::file || named->kind == binding::file_text) ? *named : none;
  }
  if (!is_symbol(r, e - 1, ")") || r.partner[e - 1] == no_token) return none;
  size_t open = r.partner[e - 1];
  if (is_name(r, b, "io") && is_symbol(r, b + 1, ".") && is_name(r, b + 2, "open") && open == b + 3 &&
      is_string(r, b + 4) && (is_symbol(r, b + 5, ",") || b + 5 == e - 1)) {
    binding f;
    f.kind = binding::file;
    f.text = r.t[b + 4].text;
    return f;
  }
  if (is_name(r, b, "assert") && open == b + 1) {
    binding inner = file_shape(r, b + 2, argument_end(r, b + 2, e - 1));
    return inner.kind == binding::file ? inner : none;
  }
  if (open > b + 2 && is_name(r, open - 1, "read") && is_symbol(r, open - 2, ":")) {
    binding inner = file_shape(r, b, open - 2);
    if (inner.kind != binding::file) return none;
    inner.kind = binding::file_text;
    return inner;
  }
  return none;
}

// True when token i names the global function called name: `name` or `_G.name`, and not
// a field of another table, a declaration or a parameter.
bool names_global(const reader& r, size_t i, std::string_view name) {
  if (!is_name(r, i, name)) return false;
  if (i == 0) return true;
  if (is_symbol(r, i - 1, ".") || is_symbol(r, i - 1, ":"))
    return is_symbol(r, i - 1, ".") && i >= 2 && is_name(r, i - 2, "_G") &&
           !(i >= 3 && (is_symbol(r, i - 3, ".") || is_symbol(r, i - 3, ":")));
  return !is_name(r, i - 1, "function") && !is_name(r, i - 1, "local");
}

// What a local's initial value is, as far as a module name goes: the value starts at
// from; only an expression that ends where a statement may end is taken whole.
binding binding_of(const reader& r, size_t from) {
  binding b;
  auto ends_here = [&](size_t i) {
    return !(is_symbol(r, i, "..") || is_symbol(r, i, ":") || is_symbol(r, i, "(") || is_symbol(r, i, "[") ||
             is_symbol(r, i, ".") || is_symbol(r, i, "{") || is_string(r, i));
  };
  if (is_string(r, from)) {
    const binding* tail = is_symbol(r, from + 1, "..") && is_any_name(r, from + 2) ? lookup(r, r.t[from + 2].text)
                                                                                   : nullptr;
    if (tail && tail->kind == binding::param) {
      name_shape s = param_shape(*tail, r.t[from].text, !ends_here(from + 3));
      b.kind = binding::param;
      b.text = s.text;
      b.function = s.function;
      b.position = s.position;
      b.open_end = s.open_end;
    } else if (ends_here(from + 1)) {
      b.kind = binding::constant;
      b.text = r.t[from].text;
    } else if (is_symbol(r, from + 1, "..") && is_name_prefix(r.t[from].text)) {
      b.kind = binding::prefix;
      b.text = r.t[from].text;
    }
    return b;
  }
  if (is_symbol(r, from, "{") && r.partner[from] != no_token && ends_here(r.partner[from] + 1)) {
    if (literal_table(r, from, r.partner[from], &b.list)) b.kind = binding::names;
    return b;
  }
  if (is_name(r, from, "function")) {
    auto known = r.known.find(from);
    if (known != r.known.end()) {
      b.kind = binding::wrapper;
      b.function = from;
    }
    return b;
  }
  if (names_global(r, from, "require")) {
    size_t name = is_symbol(r, from + 1, "(") && is_symbol(r, from + 3, ")") ? from + 2 : from + 1;
    size_t after = name == from + 2 ? from + 4 : from + 2;
    if (is_string(r, name) && ends_here(after)) {
      b.kind = binding::module;
      b.text = r.t[name].text;
    }
    return b;
  }
  size_t end = suffixed_end(r, from);
  if (end > from + 1 && ends_here(end)) {
    binding f = file_shape(r, from, end);
    if (f.kind != binding::unknown) return f;
  }
  if (is_any_name(r, from)) {
    const binding* other = lookup(r, r.t[from].text);
    if (!other) return b;
    if (ends_here(from + 1)) return *other;
    if (other->kind == binding::module && is_symbol(r, from + 1, ".") && is_any_name(r, from + 2) &&
        ends_here(from + 3)) {
      b.kind = binding::module_field;
      b.text = other->text;
      b.field = r.t[from + 2].text;
      return b;
    }
    if (is_symbol(r, from + 1, "..") && other->kind == binding::param) {
      b = *other;
      b.open_end = true;
      return b;
    }
    if (is_symbol(r, from + 1, "..") && (other->kind == binding::constant || other->kind == binding::prefix)) {
      b.kind = binding::prefix;
      b.text = other->text;
    }
  }
  return b;
}

// `local a [<attrib>], b = ...` and `local function f`: the names are bound from here.
void read_local(reader* r, size_t i) {
  if (is_name(*r, i + 1, "function")) {
    binding b;
    if (r->known.count(i + 1)) {
      b.kind = binding::wrapper;
      b.function = i + 1;
    }
    if (is_any_name(*r, i + 2)) declare(r, r->t[i + 2].text, b);
    return;
  }
  std::vector<std::string> names;
  size_t j = i + 1;
  while (is_any_name(*r, j)) {
    names.push_back(r->t[j].text);
    j++;
    if (is_symbol(*r, j, "<") && is_any_name(*r, j + 1) && is_symbol(*r, j + 2, ">")) j += 3;
    if (!is_symbol(*r, j, ",")) break;
    j++;
  }
  binding value;
  if (names.size() == 1 && is_symbol(*r, j, "=")) value = binding_of(*r, j + 1);
  for (const std::string& name : names) declare(r, name, names.size() == 1 ? value : binding());
}

// `for k, v in ipairs(T) do` and `pairs`: v takes each name of T when T is a table of
// literals, written there or held by a local. Every loop variable is bound in the
// loop's own block, opened by its `do`.
void read_for(reader* r, size_t i) {
  std::vector<std::string> names;
  size_t j = i + 1;
  while (is_any_name(*r, j)) {
    names.push_back(r->t[j].text);
    j++;
    if (!is_symbol(*r, j, ",")) break;
    j++;
  }
  size_t body = j;
  while (body < r->t.size() && !is_name(*r, body, "do")) body = skip_group(*r, body);
  if (body >= r->t.size()) return;
  std::vector<std::string> list;
  bool listed = false;
  size_t k = j + 1;
  if (is_name(*r, j, "in") && (is_name(*r, k, "ipairs") || is_name(*r, k, "pairs"))) {
    size_t open = k + 1;
    if (is_symbol(*r, open, "{") && r->partner[open] != no_token) {
      listed = literal_table(*r, open, r->partner[open], &list);
    } else if (is_symbol(*r, open, "(") && is_symbol(*r, open + 2, ")") && is_any_name(*r, open + 1)) {
      const binding* table = lookup(*r, r->t[open + 1].text);
      listed = table && table->kind == binding::names;
      if (listed) list = table->list;
    } else if (is_symbol(*r, open, "(") && is_symbol(*r, open + 1, "{") && r->partner[open + 1] != no_token &&
               is_symbol(*r, r->partner[open + 1] + 1, ")")) {
      listed = literal_table(*r, open + 1, r->partner[open + 1], &list);
    }
  }
  std::vector<std::pair<std::string, binding>>& bindings = r->loop_bindings[body];
  for (size_t n = 0; n < names.size(); n++) {
    binding b;
    if (listed && n == 1) {
      b.kind = binding::names;
      b.list = list;
    }
    bindings.emplace_back(names[n], b);
  }
}

// A function's parameters, bound in its block: `function a.b:c(x, y)`, `function(x)`;
// each knows its place (self is the first of a method's).
void read_parameters(reader* r, size_t i) {
  size_t j = i + 1;
  while (is_any_name(*r, j) || is_symbol(*r, j, ".") || is_symbol(*r, j, ":")) j++;
  if (!is_symbol(*r, j, "(") || r->partner[j] == no_token) return;
  auto named = r->functions.find(i);
  int position = named != r->functions.end() && named->second.method ? 1 : 0;
  for (size_t k = j + 1; k < r->partner[j]; k++) {
    if (!is_any_name(*r, k)) continue;
    binding b;
    b.kind = binding::param;
    b.function = i;
    b.position = position++;
    declare(r, r->t[k].text, b);
  }
}

void add_required(reader* r, size_t token, size_t close, required_name req) {
  req.line = r->t[token].line;
  r->out.required.push_back(std::move(req));
  r->calls.push_back(found_call{token, close});
}

void add_computed_line(reader* r, int line) {
  if (r->out.computed_lines.empty() || r->out.computed_lines.back() != line) r->out.computed_lines.push_back(line);
}

// True when the parameter's function has a name its calls can be found by.
bool is_followed(const reader& r, size_t function) {
  auto f = r.functions.find(function);
  return f != r.functions.end() && f->second.kind != function_name::anonymous;
}

// The wrapper that a parameter reaching a require (or another wrapper) makes of its
// function, kept for the next reading.
void found_wrapper(reader* r, const name_shape& s, bool optional, int require_line) {
  if (r->found.count(s.function)) return;
  const function_name& f = r->functions.at(s.function);
  wrapper_def d;
  d.function = s.function;
  d.w.name = f.shown;
  d.w.field = f.kind == function_name::field ? f.name : "";
  d.w.line = f.line;
  d.w.require_line = require_line;
  d.w.param = s.position;
  d.w.optional = optional;
  d.w.prefix = s.text;
  d.w.open_end = s.open_end;
  r->found[s.function] = d;
}

call_argument argument_of(const name_shape& s) {
  call_argument a;
  switch (s.kind) {
    case name_shape::literal:
      a.kind = call_argument::literal;
      break;
    case name_shape::prefix:
      a.kind = call_argument::prefix;
      break;
    case name_shape::names:
      a.kind = call_argument::names;
      break;
    case name_shape::param:  // a parameter of a function that is not followed
      if (is_name_prefix(s.text)) a.kind = call_argument::prefix;
      break;
    case name_shape::computed:
      break;
  }
  if (a.kind != call_argument::computed) a.text = s.text;
  a.list = s.list;
  return a;
}

// Adds what the expression [b, e) gives as the name of a require at token.
void add_call(reader* r, size_t token, size_t b, size_t e, bool optional, size_t close) {
  name_shape s = shape_of(*r, b, e);
  if (s.kind == name_shape::param && is_followed(*r, s.function)) {
    found_wrapper(r, s, optional, r->t[token].line);
    // Behind a literal prefix the require still names its package, whatever the calls
    // pass: a module too many is harmless, one missing breaks the program.
    if (!is_name_prefix(s.text)) return;
  }
  call_argument a = argument_of(s);
  switch (a.kind) {
    case call_argument::literal:
      add_required(r, token, close, required_name{a.text, 0, optional, false, -1, -1});
      return;
    case call_argument::names:
      for (const std::string& name : a.list)
        add_required(r, token, close, required_name{name, 0, optional, false, -1, -1});
      return;
    case call_argument::prefix:
      if (is_name_prefix(a.text)) {
        add_required(r, token, close, required_name{a.text, 0, optional, true, -1, -1});
        return;
      }
      break;
    case call_argument::computed:
      break;
  }
  add_computed_line(r, r->t[token].line);
}

// The start of the callee in front of the '(' at open: `pcall` or `_G.pcall`.
bool calls_protected(const reader& r, size_t open, bool* with_handler) {
  if (open == 0) return false;
  if (names_global(r, open - 1, "pcall")) {
    *with_handler = false;
    return true;
  }
  if (names_global(r, open - 1, "xpcall")) {
    *with_handler = true;
    return true;
  }
  return false;
}

// `require("u").f(...)` or `require "u":f(...)`: a call of the module's field, the
// require's call ending before after.
void read_direct_field_call(reader* r, const std::string& module_name, size_t after) {
  bool colon = is_symbol(*r, after, ":");
  if ((!colon && !is_symbol(*r, after, ".")) || !is_any_name(*r, after + 1)) return;
  std::vector<std::pair<size_t, size_t>> args;
  size_t close = 0;
  if (!call_arguments(*r, after + 2, &args, &close)) return;
  module_call call{module_name, r->t[after + 1].text, colon, false, r->t[after].line, {}};
  for (const auto& [b, e] : args) call.args.push_back(argument_of(shape_of(*r, b, e)));
  r->out.module_calls.push_back(std::move(call));
}

// A `require` at i: called with a string or a parenthesised argument, or handed to
// pcall or xpcall as the function to call.
void read_require(reader* r, size_t i) {
  if (!names_global(*r, i, "require")) return;
  if (is_string(*r, i + 1)) {
    add_required(r, i, no_token, required_name{r->t[i + 1].text, 0, false, false, -1, -1});
    read_direct_field_call(r, r->t[i + 1].text, i + 2);
    return;
  }
  if (is_symbol(*r, i + 1, "(") && is_string(*r, i + 2) && is_symbol(*r, i + 3, ")"))
    read_direct_field_call(r, r->t[i + 2].text, i + 4);
  if (is_symbol(*r, i + 1, "(") && r->partner[i + 1] != no_token) {
    size_t close = r->partner[i + 1];
    add_call(r, i, i + 2, argument_end(*r, i + 2, close), false, no_token);
    return;
  }
  // pcall(require, NAME) and xpcall(require, HANDLER, NAME), also through _G.
  size_t first = i;
  if (i >= 2 && is_symbol(*r, i - 1, ".") && is_name(*r, i - 2, "_G")) first = i - 2;
  bool with_handler = false;
  if (first == 0 || !is_symbol(*r, first - 1, "(") || !calls_protected(*r, first - 1, &with_handler)) return;
  size_t close = r->partner[first - 1];
  if (close == no_token || !is_symbol(*r, i + 1, ",")) return;
  size_t from = i + 2;
  if (with_handler) {
    from = argument_end(*r, from, close) + 1;
    if (from >= close) return;
  }
  add_call(r, i, from, argument_end(*r, from, close), true, close);
}

// A callee written as a name with fields: `f`, `M.f`, `M:f` (colon set), from i up to
// *end (the token after it).
std::vector<std::string> callee_at(const reader& r, size_t i, size_t* end, bool* colon) {
  std::vector<std::string> chain{r.t[i].text};
  size_t j = i;
  *colon = false;
  while (is_symbol(r, j + 1, ".") && is_any_name(r, j + 2)) {
    chain.push_back(r.t[j + 2].text);
    j += 2;
  }
  if (is_symbol(r, j + 1, ":") && is_any_name(r, j + 2)) {
    chain.push_back(r.t[j + 2].text);
    *colon = true;
    j += 2;
  }
  *end = j + 1;
  return chain;
}

// What a callee is: a wrapper of this source (its function token), or a field of a
// module a local holds (*module_name, *field).
size_t resolve_callee(const reader& r, const std::vector<std::string>& chain, std::string* module_name,
                      std::string* field) {
  const binding* head = lookup(r, chain[0]);
  if (chain.size() == 1) {
    if (head && head->kind == binding::wrapper) return head->function;
    if (head && head->kind == binding::module_field) {
      *module_name = head->text;
      *field = head->field;
      return no_token;
    }
    auto global = r.global_wrappers.find(chain[0]);
    return !head && global != r.global_wrappers.end() ? global->second : no_token;
  }
  if (chain.size() == 2 && head && head->kind == binding::module) {
    *module_name = head->text;
    *field = chain[1];
    return no_token;
  }
  std::string table;
  for (size_t n = 0; n + 1 < chain.size(); n++) table += (n ? "." : "") + chain[n];
  // A method called on self, inside another method, is the one of its own table.
  bool any_table = chain.size() == 2 && chain[0] == "self";
  for (const auto& [function, def] : r.known) {
    const function_name& f = r.functions.at(function);
    if (f.kind == function_name::field && f.name == chain.back() && (f.table == table || f.table.empty() || any_table))
      return function;
  }
  return no_token;
}

// A call of a wrapper of this source: a require of what it passes, or, when it passes a
// parameter of its own function, that function is a wrapper too.
void read_wrapper_call(reader* r, size_t token, size_t function, size_t b, size_t e, bool protected_call,
                       size_t close) {
  const wrapper_def& def = r->known.at(function);
  name_shape s = shape_of(*r, b, e);
  bool optional = def.w.optional || protected_call;
  if (s.kind == name_shape::param && is_followed(*r, s.function)) {
    name_shape chained = s;
    chained.text = def.w.prefix + s.text;
    chained.open_end = def.w.open_end || s.open_end;
    found_wrapper(r, chained, optional, r->t[token].line);
    return;
  }
  int index = r->wrapper_index.at(function);
  std::vector<required_name> reqs;
  if (!requires_of_call(def.w, argument_of(s), protected_call, r->t[token].line, index, &reqs)) {
    add_computed_line(r, r->t[token].line);
  } else {
    for (required_name& q : reqs) add_required(r, token, optional ? close : no_token, std::move(q));
  }
  r->out.wrappers[static_cast<size_t>(index)].calls++;
}

// A call at name token i of a wrapper or of a module's field: `f(x)`, `M.f "x"`,
// `U:f(x)`, `pcall(f, x)`, `xpcall(M.f, handler, x)`.
void read_call(reader* r, size_t i) {
  if (i > 0 && (is_symbol(*r, i - 1, ".") || is_symbol(*r, i - 1, ":") || is_name(*r, i - 1, "function") ||
                is_name(*r, i - 1, "local")))
    return;
  size_t end = 0;
  bool colon = false;
  std::vector<std::string> chain = callee_at(*r, i, &end, &colon);
  std::vector<std::pair<size_t, size_t>> args;
  size_t close = 0;
  if (!call_arguments(*r, end, &args, &close)) return;
  bool protected_call = false;
  bool with_handler = false;
  if (!colon && is_symbol(*r, end, "(") && calls_protected(*r, end, &with_handler)) {
    // pcall(CALLEE, ...): the callee is the first argument, written as a name.
    if (args.empty() || !is_any_name(*r, args[0].first)) return;
    size_t callee_end = 0;
    chain = callee_at(*r, args[0].first, &callee_end, &colon);
    if (colon || callee_end != args[0].second) return;
    args.erase(args.begin(), args.begin() + (with_handler && args.size() > 1 ? 2 : 1));
    protected_call = true;
  }
  std::string module_name, field;
  size_t function = resolve_callee(*r, chain, &module_name, &field);
  if (function != no_token) {
    const wrapper_def& def = r->known.at(function);
    bool field_call = chain.size() > 1;
    int at = def.w.param - (field_call && colon ? 1 : 0);
    if (at < 0 || static_cast<size_t>(at) >= args.size()) return;
    read_wrapper_call(r, i, function, args[static_cast<size_t>(at)].first, args[static_cast<size_t>(at)].second,
                      protected_call, close);
    return;
  }
  if (module_name.empty()) return;
  module_call call{module_name, field, colon, protected_call, r->t[i].line, {}};
  for (const auto& [b, e] : args) call.args.push_back(argument_of(shape_of(*r, b, e)));
  r->out.module_calls.push_back(std::move(call));
}

// loadfile("x.lua"), dofile("x.lua"), and load of what was read from io.open("x.lua"):
// a file the program runs from disk.
void read_file_run(reader* r, size_t i) {
  bool by_name = names_global(*r, i, "loadfile") || names_global(*r, i, "dofile");
  bool by_text = names_global(*r, i, "load") || names_global(*r, i, "loadstring");
  if (!by_name && !by_text) return;
  std::vector<std::pair<size_t, size_t>> args;
  size_t close = 0;
  if (!call_arguments(*r, i + 1, &args, &close) || args.empty()) return;
  std::string path;
  if (by_name) {
    name_shape s = shape_of(*r, args[0].first, args[0].second);
    if (s.kind == name_shape::literal) path = s.text;
  } else {
    binding f = file_shape(*r, args[0].first, args[0].second);
    if (f.kind == binding::file_text) path = f.text;
  }
  if (!path.empty()) r->out.run_files.push_back(run_file{path, r->t[i].line});
}

// `NAME = value` outside a table constructor: a local bound to a known value no longer
// holds it.
void read_assignment(reader* r, size_t i) {
  if (!is_any_name(*r, i) || !is_symbol(*r, i + 1, "=")) return;
  if (i > 0 && (is_symbol(*r, i - 1, ".") || is_symbol(*r, i - 1, ":") || is_name(*r, i - 1, "local") ||
                is_name(*r, i - 1, "for")))
    return;
  if (!r->open_brackets.empty() && r->open_brackets.back() == '{') return;
  auto it = r->bound.find(r->t[i].text);
  if (it == r->bound.end() || it->second.empty()) return;
  binding b;
  if (is_name(*r, i + 2, "function") && r->known.count(i + 2)) {  // `local f; f = function(name) ... end`
    b.kind = binding::wrapper;
    b.function = i + 2;
  }
  it->second.back() = b;
}

void read_string(reader* r, const lua_token& tok) {
  named_string s{tok.text, tok.line, false};
  size_t mark = tok.text.find('%');
  if (mark != std::string::npos) {
    s.pattern = true;
    s.text = tok.text.substr(0, mark);
    if (!is_name_prefix(s.text) || s.text.find('.') == std::string::npos) return;
  } else if (!is_module_name(tok.text) || tok.text.find('.') == std::string::npos) {
    return;
  }
  if (r->strings_seen.insert((s.pattern ? "%" : "") + s.text).second) r->out.strings.push_back(s);
}

void enter_block(reader* r, size_t i) {
  r->scopes.push_back(scope{r->partner[i], {}});
  auto loop = r->loop_bindings.find(i);
  if (loop != r->loop_bindings.end())
    for (auto& [name, b] : loop->second) declare(r, name, b);
  if (is_name(*r, i, "function")) read_parameters(r, i);
}

void leave_blocks(reader* r, size_t i) {
  while (!r->scopes.empty() && r->scopes.back().end == i) {
    for (const std::string& name : r->scopes.back().declared) r->bound[name].pop_back();
    r->scopes.pop_back();
  }
}

void track_brackets(reader* r, const lua_token& tok) {
  if (tok.kind != lua_token_kind::symbol || tok.text.size() != 1) return;
  char c = tok.text[0];
  if (c == '(' || c == '[' || c == '{') r->open_brackets.push_back(c);
  if ((c == ')' || c == ']' || c == '}') && !r->open_brackets.empty()) r->open_brackets.pop_back();
}

// Marks each literal require that stands in for an optional one before it: in the `if`
// statement that directly follows the optional call's statement, or on the rest of its
// line.
void mark_fallbacks(reader* r) {
  for (size_t n = 0; n < r->out.required.size(); n++) {
    required_name& req = r->out.required[n];
    if (req.optional || req.package) continue;
    for (size_t m = n; m-- > 0;) {
      const found_call& o = r->calls[m];
      if (!r->out.required[m].optional || o.close == no_token || o.close > r->calls[n].token) continue;
      size_t next = o.close + 1;
      while (is_symbol(*r, next, ";")) next++;
      bool in_if = is_name(*r, next, "if") && r->partner[next] != no_token && r->calls[n].token < r->partner[next];
      if (in_if || r->t[r->calls[n].token].line == r->t[o.close].line) {
        req.fallback_of = static_cast<int>(m);
        break;
      }
    }
  }
}

// One reading of the whole source, with the wrappers earlier readings found.
void read_once(reader* r) {
  for (const auto& [function, def] : r->known) {
    r->wrapper_index[function] = static_cast<int>(r->out.wrappers.size());
    r->out.wrappers.push_back(def.w);
    const function_name& f = r->functions.at(function);
    if (f.kind == function_name::plain && !f.is_local) r->global_wrappers[f.name] = function;
  }
  for (size_t i = 0; i < r->t.size(); i++) {
    const lua_token& tok = r->t[i];
    leave_blocks(r, i);
    if (tok.kind == lua_token_kind::string) read_string(r, tok);
    if (tok.kind == lua_token_kind::name) {
      if (tok.text == "local") {
        read_local(r, i);
      } else if (tok.text == "for") {
        read_for(r, i);
      } else if (tok.text == "require") {
        read_require(r, i);
      } else {
        read_assignment(r, i);
        read_call(r, i);
        read_file_run(r, i);
      }
    }
    if (opens_block(tok) && r->partner[i] != no_token) enter_block(r, i);
    track_brackets(r, tok);
  }
  mark_fallbacks(r);
  // A plain wrapper that is never called here hides its require from the note it needs
  // (one behind a literal prefix has its package).
  for (const auto& [function, def] : r->known) {
    const require_wrapper& w = r->out.wrappers[static_cast<size_t>(r->wrapper_index[function])];
    if (w.field.empty() && w.calls == 0 && w.prefix.empty()) r->out.computed_lines.push_back(w.require_line);
  }
  std::sort(r->out.computed_lines.begin(), r->out.computed_lines.end());
  r->out.computed_lines.erase(std::unique(r->out.computed_lines.begin(), r->out.computed_lines.end()),
                              r->out.computed_lines.end());
}

}  // namespace

bool requires_of_call(const require_wrapper& wrapper, const call_argument& arg, bool protected_call, int line,
                      int wrapper_index, std::vector<required_name>* out) {
  bool optional = wrapper.optional || protected_call;
  auto add = [&](const std::string& name, bool package) {
    out->push_back(required_name{name, line, optional, package, -1, wrapper_index});
  };
  switch (arg.kind) {
    case call_argument::literal:
      add(wrapper.prefix + arg.text, wrapper.open_end);
      return true;
    case call_argument::names:
      for (const std::string& name : arg.list) add(wrapper.prefix + name, wrapper.open_end);
      return !arg.list.empty();
    case call_argument::prefix:
      if (!is_name_prefix(wrapper.prefix + arg.text)) return false;
      add(wrapper.prefix + arg.text, true);
      return true;
    case call_argument::computed:
      if (!is_name_prefix(wrapper.prefix)) return false;
      add(wrapper.prefix, true);
      return true;
  }
  return false;
}

bool is_module_name(std::string_view text) {
  if (text.empty()) return false;
  bool part_start = true;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '.') {
      if (part_start) return false;
      part_start = true;
      continue;
    }
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = (c >= '0' && c <= '9') || c == '-';
    if (!letter && !digit) return false;
    if (i == 0 && !letter) return false;  // "1.2" is a version, not a module
    part_start = false;
  }
  return !part_start;
}

lua_source_reading read_lua_source(std::string_view source) {
  std::vector<lua_token> tokens = lua_tokens(source);
  std::map<size_t, wrapper_def> known;
  for (int n = 0;; n++) {
    reader r{tokens, {}, {}, known, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    pair_up(&r);
    name_functions(&r);
    read_once(&r);
    bool grew = false;
    for (auto& [function, def] : r.found)
      if (known.emplace(function, def).second) grew = true;
    if (!grew || n + 1 == most_readings) return r.out;
  }
}
