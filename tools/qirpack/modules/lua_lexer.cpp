/*
 * Splits Lua source into tokens, each with its line: names, numbers, strings and symbols. Strings
 * are given with their escapes decoded. lua_tokens starts after any byte-order mark or '#' first
 * line and calls next_token until it returns false. All functions share one lexer record: the
 * text, a read position, a line counter and a broken flag. next_token skips blanks, line breaks
 * and comments, then dispatches to read_number, read_short or read_long. A malformed string or
 * unclosed long bracket sets broken, which ends the token list at the last good token.
 */
#include "tools/qirpack/modules/lua_lexer.h"

#include <cstddef>

namespace {

// at is the byte offset of the next unread character and line is 1-based. Once broken is set,
// next_token returns false for good.
struct lexer {
  std::string_view s;
  size_t at = 0;
  int line = 1;
  bool broken = false;
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  // OR-ing with 0x20 lowers an ASCII letter, so 'B' and 'b' both give 11. This is only called
  // after is_hex has passed.
  return (c | 0x20) - 'a' + 10;
}

// Returns '\0' past the end, so lookahead needs no bounds check of its own.
char peek(const lexer& lx, size_t ahead = 0) { return lx.at + ahead < lx.s.size() ? lx.s[lx.at + ahead] : '\0'; }
bool at_end(const lexer& lx) { return lx.at >= lx.s.size(); }

// Consumes one line break: \n, \r, \n\r or \r\n, as Lua counts them.
void skip_newline(lexer* lx) {
  char first = peek(*lx);
  lx->at++;
  char second = peek(*lx);
  // A pair of different break characters, such as "\r\n", counts as one line, but "\n\n" counts as
  // two.
  if ((second == '\n' || second == '\r') && second != first) lx->at++;
  lx->line++;
}

// At '[': the level of a long bracket "[==[" (the count of '='), or -1 when it is not one.
int long_bracket_level(const lexer& lx) {
  size_t i = lx.at + 1;
  int level = 0;
  while (i < lx.s.size() && lx.s[i] == '=') {
    level++;
    i++;
  }
  // For "[==[" the result is 2, for "[[" it is 0, and for "[=x" or "[" at the end of the text it
  // is -1.
  return i < lx.s.size() && lx.s[i] == '[' ? level : -1;
}

// Reads a long string or comment body after its opening bracket; its text goes to *out.
void read_long(lexer* lx, int level, std::string* out) {
  // Steps over '[', the '=' signs and the second '['.
  lx->at += static_cast<size_t>(level) + 2;
  if (peek(*lx) == '\n' || peek(*lx) == '\r') skip_newline(lx);  // a first newline is dropped
  while (!at_end(*lx)) {
    char c = peek(*lx);
    if (c == ']') {
      size_t i = lx->at + 1;
      int n = 0;
      while (i < lx->s.size() && lx->s[i] == '=') {
        n++;
        i++;
      }
      // Only a closer with the same number of '=' ends the text. Otherwise the ']' is kept and the
      // scan moves on by one, so "]=]" inside a level-2 string stays as text.
      if (n == level && i < lx->s.size() && lx->s[i] == ']') {
        lx->at = i + 1;
        return;
      }
      out->push_back(c);
      lx->at++;
    } else if (c == '\n' || c == '\r') {
      // Every line break style is stored as a single '\n'.
      out->push_back('\n');
      skip_newline(lx);
    } else {
      out->push_back(c);
      lx->at++;
    }
  }
  // Reaching the end without a closer marks the text broken.
  lx->broken = true;
}

// The value is encoded as UTF-8, using up to six bytes for values beyond U+10FFFF.
void append_utf8(unsigned long code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
    return;
  }
  char buf[8];
  int n = 0;
  unsigned long limit = 0x3f;
  // Each pass splits off six bits as a continuation byte and halves limit, which is the largest
  // value that still fits beside the lead byte's length marker.
  while (code > limit) {
    buf[n++] = static_cast<char>(0x80 | (code & 0x3f));
    code >>= 6;
    limit >>= 1;
  }
  // ~limit << 1 gives the lead byte's high bits. For 0xe9, one continuation byte 0xa9 leaves code
  // 3 with limit 0x1f, giving the lead byte 0xc0 | 3 = 0xc3.
  std::string bytes(1, static_cast<char>((~limit << 1) | code));
  for (int i = n - 1; i >= 0; i--) bytes.push_back(buf[i]);
  out->append(bytes);
}

// Reads a quoted string, escapes decoded as Lua decodes them.
void read_short(lexer* lx, std::string* out) {
  char quote = peek(*lx);
  lx->at++;
  while (!at_end(*lx)) {
    char c = peek(*lx);
    if (c == quote) {
      lx->at++;
      return;
    }
    // A raw line break inside quotes ends the loop, and the text is marked broken below.
    if (c == '\n' || c == '\r') break;  // unfinished string
    if (c != '\\') {
      out->push_back(c);
      lx->at++;
      continue;
    }
    lx->at++;
    char e = peek(*lx);
    switch (e) {
      case 'a':
        out->push_back('\a');
        lx->at++;
        break;
      case 'b':
        out->push_back('\b');
        lx->at++;
        break;
      case 'f':
        out->push_back('\f');
        lx->at++;
        break;
      case 'n':
        out->push_back('\n');
        lx->at++;
        break;
      case 'r':
        out->push_back('\r');
        lx->at++;
        break;
      case 't':
        out->push_back('\t');
        lx->at++;
        break;
      case 'v':
        out->push_back('\v');
        lx->at++;
        break;
      case '\\':
      case '"':
      case '\'':
        out->push_back(e);
        lx->at++;
        break;
      // A backslash followed by a line break stores '\n', and the line counter still advances.
      case '\n':
      case '\r':
        out->push_back('\n');
        skip_newline(lx);
        break;
      case 'x': {
        // \x needs exactly two hex digits; a missing digit marks the text broken.
        if (!is_hex(peek(*lx, 1)) || !is_hex(peek(*lx, 2))) {
          lx->broken = true;
          return;
        }
        out->push_back(static_cast<char>(hex_value(peek(*lx, 1)) * 16 + hex_value(peek(*lx, 2))));
        lx->at += 3;
        break;
      }
      // \z drops all following blanks and line breaks, still counting the lines.
      case 'z':
        lx->at++;
        while (!at_end(*lx)) {
          char w = peek(*lx);
          if (w == '\n' || w == '\r')
            skip_newline(lx);
          else if (w == ' ' || w == '\t' || w == '\f' || w == '\v')
            lx->at++;
          else
            break;
        }
        break;
      case 'u': {
        if (peek(*lx, 1) != '{') {
          lx->broken = true;
          return;
        }
        lx->at += 2;
        unsigned long code = 0;
        bool any = false;
        // The bound keeps code * 16 + 15 within 0x7fffffff. Extra digits are left unread, and
        // since the next character is then not '}', the escape is refused.
        while (is_hex(peek(*lx)) && code <= 0x7ffffffful >> 4) {
          code = code * 16 + static_cast<unsigned long>(hex_value(peek(*lx)));
          lx->at++;
          any = true;
        }
        if (!any || peek(*lx) != '}') {
          lx->broken = true;
          return;
        }
        lx->at++;
        append_utf8(code, out);
        break;
      }
      default: {
        if (!is_digit(e)) {
          lx->broken = true;
          return;
        }
        int value = 0;
        // A decimal escape takes at most three digits, so "\0659" gives 'A' followed by the text
        // '9'.
        for (int i = 0; i < 3 && is_digit(peek(*lx)); i++) {
          value = value * 10 + (peek(*lx) - '0');
          lx->at++;
        }
        if (value > 255) {
          lx->broken = true;
          return;
        }
        out->push_back(static_cast<char>(value));
      }
    }
  }
  // The text ran out before the closing quote.
  lx->broken = true;
}

// A numeral, loosely: digits, letters, dots and a sign after an exponent mark. Its
// value does not matter, only that none of it is read as a name.
void read_number(lexer* lx) {
  // The hex prefix is consumed here so that its 'x' is not taken as the start of an exponent
  // check.
  bool hex = peek(*lx) == '0' && (peek(*lx, 1) == 'x' || peek(*lx, 1) == 'X');
  if (hex) lx->at += 2;
  while (!at_end(*lx)) {
    char c = peek(*lx);
    bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
    // A sign counts as part of the number only right after an exponent mark, so "1e-5" is one
    // token while "a-5" is three.
    if (exponent && (peek(*lx, 1) == '+' || peek(*lx, 1) == '-')) {
      lx->at += 2;
    } else if (is_name_char(c) || c == '.') {
      lx->at++;
    } else {
      break;
    }
  }
}

// The operators of more than one character, longest first.
const char* const long_symbols[] = {"...", "..", "==", "~=", "<=", ">=", "//", "::", "<<", ">>"};

// Reads the next token into *t; false at the end of the text or where it is broken.
bool next_token(lexer* lx, lua_token* t) {
  // Blanks, line breaks and comments are skipped in a loop until a token starts, the text ends or
  // the lexer is broken.
  for (;;) {
    if (lx->broken || at_end(*lx)) return false;
    char c = peek(*lx);
    if (c == '\n' || c == '\r') {
      skip_newline(lx);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      lx->at++;
      continue;
    }
    if (c == '-' && peek(*lx, 1) == '-') {
      lx->at += 2;
      // "--[[" or "--[=[" begins a long comment. Any other "--" comment runs to the end of its
      // line, with the line break left for the next pass to count.
      if (peek(*lx) == '[') {
        int level = long_bracket_level(*lx);
        if (level >= 0) {
          std::string ignored;
          read_long(lx, level, &ignored);
          continue;
        }
      }
      while (!at_end(*lx) && peek(*lx) != '\n' && peek(*lx) != '\r') lx->at++;
      continue;
    }
    break;
  }
  // The line is taken before the token is read, so a multi-line string reports the line it starts
  // on.
  t->line = lx->line;
  t->text.clear();
  char c = peek(*lx);
  if (is_name_start(c)) {
    size_t start = lx->at;
    while (is_name_char(peek(*lx))) lx->at++;
    t->kind = lua_token_kind::name;
    t->text = std::string(lx->s.substr(start, lx->at - start));
    return true;
  }
  // ".5" starts a number, but '.' followed by anything else falls through to the symbols.
  if (is_digit(c) || (c == '.' && is_digit(peek(*lx, 1)))) {
    read_number(lx);
    t->kind = lua_token_kind::number;
    return true;
  }
  if (c == '"' || c == '\'') {
    t->kind = lua_token_kind::string;
    read_short(lx, &t->text);
    // A string that fails to decode is not returned, and the lexer stays broken.
    return !lx->broken;
  }
  if (c == '[') {
    int level = long_bracket_level(*lx);
    if (level >= 0) {
      t->kind = lua_token_kind::string;
      read_long(lx, level, &t->text);
      return !lx->broken;
    }
  }
  // Longer operators are tried first, so "..." is not read as ".." followed by ".".
  t->kind = lua_token_kind::symbol;
  for (const char* symbol : long_symbols) {
    std::string_view s(symbol);
    if (lx->s.substr(lx->at, s.size()) == s) {
      t->text = s;
      lx->at += s.size();
      return true;
    }
  }
  // Any other byte, including one that is not ASCII, becomes a one-character symbol.
  t->text = std::string(1, c);
  lx->at++;
  return true;
}

// Where Lua's loader starts reading: after a byte-order mark, and after a first line
// that begins with '#' (its line break kept, so that line numbers stay right).
size_t text_start(std::string_view s) {
  size_t at = s.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (at < s.size() && s[at] == '#') {
    while (at < s.size() && s[at] != '\n') at++;
  }
  return at;
}

}  // namespace

// Returns the tokens read before the end of the text or before the first malformed string or long
// bracket.
std::vector<lua_token> lua_tokens(std::string_view source) {
  lexer lx;
  lx.s = source;
  lx.at = text_start(source);
  std::vector<lua_token> tokens;
  lua_token t;
  while (next_token(&lx, &t)) tokens.push_back(t);
  return tokens;
}
