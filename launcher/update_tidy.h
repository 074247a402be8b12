// After the interpreter has ended: what an update of the keyed file left beside it is
// tidied (update_folder/update_folder.h). A start without such leftovers pays one query
// of a name that is not there.
#pragma once

// The keyed file is the launcher's own, or the .qir archive its first argument names.
void tidy_after_update(const char* launcher_path, int argc, char** argv);
