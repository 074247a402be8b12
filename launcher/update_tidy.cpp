/*
 * Tidies update leftovers beside the first argument when runs_qir_archive accepts it, else beside
 * the launcher; without a launcher path, nothing.
 */
#include "launcher/update_tidy.h"

#include "formats/archive_argument.h"
#include "update_folder/update_folder.h"

void tidy_after_update(const char* launcher_path, int argc, char** argv) {
  if (!launcher_path) return;
  const char* arg1 = argc > 1 ? argv[1] : nullptr;
  tidy_update_folder(runs_qir_archive(launcher_path, arg1) ? arg1 : launcher_path);
}
