// Lua source as tokens, read with Lua's own lexical rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class lua_token_kind {
  name,    // a name or a keyword
  string,  // a short or long string literal; text is its value, escapes decoded
  number,  // a numeral; text is empty
  symbol,  // an operator or punctuation, longest first: "...", "..", "==", "::", ...
};

struct lua_token {
  lua_token_kind kind = lua_token_kind::symbol;
  std::string text;
  int line = 0;  // counted from 1
};

// The tokens of source, as Lua's loader reads it: a UTF-8 byte-order mark and a first
// line starting with '#' are skipped (the line's break kept, so line numbers stay
// right); comments, short and long strings and numerals are read as Lua reads them.
// Lexically broken input ends the list quietly: what was read before it counts.
std::vector<lua_token> lua_tokens(std::string_view source);
