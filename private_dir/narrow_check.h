// Names the narrow interfaces cannot take: characters the system code page cannot spell,
// and paths longer than those interfaces accept. Where Windows honours the manifest's UTF-8
// code page (10 version 1903 on) every name arrives exactly and nothing here does any
// work; on older systems the runtime's narrow strings carry "?" or a look-alike for
// such characters, and a path spelt so names another place, or none.
#pragma once

// When value is the narrow form of an environment value whose characters the code page
// cannot spell, that value's exact text in UTF-8 (newly allocated); else nullptr.
char* narrow_lost_value(const char* value);
// The running module's exact path in UTF-8 when its narrow form loses characters (newly
// allocated); else nullptr.
char* narrow_lost_module_path();
// Reports "<argv0>: <what>: <utf8_path> holds characters ..." through the launcher's
// message sink, the path in its exact characters.
void narrow_report(const char* argv0, const char* what, const char* utf8_path);

// Whether path, which a narrow call found nothing at, is a directory that the wide calls
// reach: a path longer than the narrow calls take (MAX_PATH). The run cannot use it.
bool narrow_out_of_reach(const char* path);
// Reports "<argv0>: <variable>: <path> is too long ..." through the launcher's message
// sink, with what to do.
void long_path_report(const char* argv0, const char* variable, const char* path);
