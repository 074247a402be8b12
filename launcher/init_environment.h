// First phase of every run: the environment the rest of the launcher and the
// interpreter expect.
#pragma once

// Removes inherited variables, applies the global overrides and the clean slot.
void init_environment();
