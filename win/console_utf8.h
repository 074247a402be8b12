// Console output of UTF-8 text.
#pragma once

// When stdout or stderr is a console, switches its output code page to UTF-8 until the
// process exits (then the previous one is restored), so that the UTF-8 bytes an
// application prints show as their characters. Files and pipes are left alone: they
// get the bytes unchanged.
void use_utf8_console();
