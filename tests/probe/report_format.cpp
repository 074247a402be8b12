/*
 * Encodes and decodes the report's fields. escape_field turns control bytes, 0x7f and '%' into
 * "%XX" so that no field holds a line break. unescape_field reverses this and writes its output
 * only when the whole field decodes.
 */
#include "tests/probe/report_format.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string escape_field(const std::string& raw) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f || c == '%') {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescape_field(const std::string& escaped, std::string* raw) {
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); i++) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    // An escape needs two more characters, so "%4" at the end is rejected and *raw keeps its old
    // value.
    if (i + 2 >= escaped.size()) return false;
    int high = hex_value(escaped[i + 1]);
    int low = hex_value(escaped[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  *raw = out;
  return true;
}
