// The archive entry that keeps the host from showing an uncaught Lua error in a message
// box (qirpack --no-error-box): with it the error goes to the standard error stream
// only, and a program that has none reports its errors its own way. Its content is not
// read. Portable: the host looks for it and qirpack writes it.
#pragma once

inline constexpr const char no_error_box_entry[] = "qir-no-error-box";
