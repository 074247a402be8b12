// The launcher's version mark (formats/launcher_version_layout.h) in its read-only data,
// for qirpack to read back from a launcher or a packed executable. Nothing in the
// launcher refers to it: "used" keeps it.
#include "formats/launcher_version_layout.h"
#include "qir_version.h"

static_assert(sizeof QIR_LAUNCHER_VERSION_MARK(QIR_VERSION) <= launcher_version_size,
              "the version is longer than the mark's field");
static_assert(sizeof QIR_VERSION > 1, "the mark needs a version");

extern "C" __attribute__((used, section(".rdata$qir_launcher_version")))
const char qir_launcher_version[launcher_version_size] = QIR_LAUNCHER_VERSION_MARK(QIR_VERSION);
