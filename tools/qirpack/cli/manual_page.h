// The manual page qirpack(1), in roff: written from the option table and the prose of
// the usage text, so that the two say the same. The build writes it with the tool
// qirpack_manual_page; the installation puts it in share/man/man1.
#pragma once

#include <string>
#include <string_view>

std::string manual_page();

// Text as roff prints it: backslashes escaped, a hyphen that begins a word or follows
// one (an option's "--") as a minus sign, and a leading '.' or '\'' kept from being
// read as a request.
std::string roff_text(std::string_view text);
