// The directory part of a backslash-separated path. Platform-free.
#pragma once

// Directory part of path, "." for a null, empty or single-component path, nullptr when
// too long. Static storage, never freed: one buffer that each call overwrites, or a
// constant "." that leaves the buffer's earlier result alone.
const char* dir_name(const char* path);
