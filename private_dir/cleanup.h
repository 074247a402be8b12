// Removing the private directory after a run: silent and best effort.
#pragma once

// In clean mode, removes path when it lies directly in a "qir-" base directory; a
// directory made for this process alone (this_run().per_process) is removed whatever
// the mode.
void cleanup_private_dir(const char* path);

// Removes a directory and everything in it, best effort and silent. Links in it are
// removed themselves, never what they lead to.
void remove_tree(const char* path);
