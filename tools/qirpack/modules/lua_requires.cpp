#include "tools/qirpack/modules/lua_requires.h"

#include <cstddef>
#include <map>
#include <set>

#include "tools/qirpack/modules/lua_lexer.h"

namespace {

constexpr size_t no_token = static_cast<size_t>(-1);

// What the reading knows of the value a local name holds.
struct binding {
  enum kind_t { unknown, constant, prefix, names } kind = unknown;
  std::string text;               // the constant, or the prefix
  std::vector<std::string> list;  // the names a loop takes it through
};

// What an expression gives as a module name.
struct name_shape {
  enum kind_t { computed, literal, prefix, names } kind = computed;
  std::string text;
  std::vector<std::string> list;
};

struct scope {
  size_t end;                         // the token that closes it
  std::vector<std::string> declared;  // its locals, each shadowing what was bound before
};

// A require found, with where its call ends for the fallback rule.
struct found_call {
  size_t token;  // the `require` name
  size_t close;  // the closing parenthesis of pcall(...), for an optional one
};

struct reader {
  const std::vector<lua_token>& t;
  std::vector<size_t> partner;                        // the other end of each bracket pair and block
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
    case binding::unknown:
      return s;
  }
  s.text = b.text;
  s.list = b.list;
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
    const binding* tail = e - b == 3 && is_any_name(r, b + 2) ? lookup(r, r.t[b + 2].text) : nullptr;
    if (tail && tail->kind == binding::names) {
      name_shape s{name_shape::names, "", {}};
      for (const std::string& name : tail->list) s.list.push_back(r.t[b].text + name);
      return s;
    }
    return name_shape{name_shape::prefix, r.t[b].text, {}};
  }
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

// What a local's initial value is, as far as a module name goes: the value starts at
// from; only an expression that ends where a statement may end is taken whole.
binding binding_of(const reader& r, size_t from) {
  binding b;
  auto ends_here = [&](size_t i) {
    return !(is_symbol(r, i, "..") || is_symbol(r, i, ":") || is_symbol(r, i, "(") || is_symbol(r, i, "[") ||
             is_symbol(r, i, ".") || is_symbol(r, i, "{") || is_string(r, i));
  };
  if (is_string(r, from)) {
    if (ends_here(from + 1)) {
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
  if (is_any_name(r, from)) {
    const binding* other = lookup(r, r.t[from].text);
    if (!other) return b;
    if (ends_here(from + 1)) return *other;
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
    if (is_any_name(*r, i + 2)) declare(r, r->t[i + 2].text, binding());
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

// A function's parameters, bound in its block: `function a.b:c(x, y)`, `function(x)`.
void read_parameters(reader* r, size_t i) {
  size_t j = i + 1;
  while (is_any_name(*r, j) || is_symbol(*r, j, ".") || is_symbol(*r, j, ":")) j++;
  if (!is_symbol(*r, j, "(") || r->partner[j] == no_token) return;
  for (size_t k = j + 1; k < r->partner[j]; k++)
    if (is_any_name(*r, k)) declare(r, r->t[k].text, binding());
}

void add_required(reader* r, size_t token, size_t close, const std::string& name, bool optional, bool package) {
  r->out.required.push_back(required_name{name, r->t[token].line, optional, package, -1});
  r->calls.push_back(found_call{token, close});
}

// Adds what the expression [b, e) gives as the name of a require at token.
void add_call(reader* r, size_t token, size_t b, size_t e, bool optional, size_t close) {
  name_shape s = shape_of(*r, b, e);
  switch (s.kind) {
    case name_shape::literal:
      add_required(r, token, close, s.text, optional, false);
      return;
    case name_shape::names:
      for (const std::string& name : s.list) add_required(r, token, close, name, optional, false);
      return;
    case name_shape::prefix:
      if (is_name_prefix(s.text)) {
        add_required(r, token, close, s.text, optional, true);
        return;
      }
      break;
    case name_shape::computed:
      break;
  }
  int line = r->t[token].line;
  if (r->out.computed_lines.empty() || r->out.computed_lines.back() != line) r->out.computed_lines.push_back(line);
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

// A `require` at i: called with a string or a parenthesised argument, or handed to
// pcall or xpcall as the function to call.
void read_require(reader* r, size_t i) {
  if (!names_global(*r, i, "require")) return;
  if (is_string(*r, i + 1)) {
    add_required(r, i, no_token, r->t[i + 1].text, false, false);
    return;
  }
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

// `NAME = value` outside a table constructor: a local bound to a known value no longer
// holds it.
void read_assignment(reader* r, size_t i) {
  if (!is_any_name(*r, i) || !is_symbol(*r, i + 1, "=")) return;
  if (i > 0 && (is_symbol(*r, i - 1, ".") || is_symbol(*r, i - 1, ":") || is_name(*r, i - 1, "local") ||
                is_name(*r, i - 1, "for")))
    return;
  if (!r->open_brackets.empty() && r->open_brackets.back() == '{') return;
  auto it = r->bound.find(r->t[i].text);
  if (it != r->bound.end() && !it->second.empty()) it->second.back() = binding();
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

}  // namespace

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
  reader r{tokens, {}, {}, {}, {}, {}, {}, {}, {}};
  pair_up(&r);
  for (size_t i = 0; i < tokens.size(); i++) {
    const lua_token& tok = tokens[i];
    leave_blocks(&r, i);
    if (tok.kind == lua_token_kind::string) read_string(&r, tok);
    if (tok.kind == lua_token_kind::name) {
      if (tok.text == "local")
        read_local(&r, i);
      else if (tok.text == "for")
        read_for(&r, i);
      else if (tok.text == "require")
        read_require(&r, i);
      else
        read_assignment(&r, i);
    }
    if (opens_block(tok) && r.partner[i] != no_token) enter_block(&r, i);
    track_brackets(&r, tok);
  }
  mark_fallbacks(&r);
  return r.out;
}
