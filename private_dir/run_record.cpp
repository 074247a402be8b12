// The one record of this run's private-directory facts.
#include "private_dir/run_record.h"

namespace {

private_dir_run record;

}  // namespace

const private_dir_run& this_run() { return record; }
private_dir_run& this_run_for_update() { return record; }

bool private_dir_may_heal() { return record.cache && !record.preset && !record.per_process && !record.installed; }
