// A program's arguments in UTF-8. A program whose manifest sets the UTF-8 code page gets
// them so in argv on Windows 10 version 1903 and later; an older system ignores that
// setting and hands argv over in its ANSI code page, where a character the page cannot
// spell arrives as '?'.
#pragma once

// argv itself when the narrow interfaces speak UTF-8. Otherwise the command line read
// with GetCommandLineW, split as the system splits it (CommandLineToArgvW) and each
// argument converted to UTF-8, with *argc set to their count; the strings live until the
// process exits. argv, unchanged, when that fails (no memory).
char** utf8_arguments(int* argc, char** argv);
