// An installed runtime: the files a cold start writes, placed once by an installer in
// <keyed file's folder>\qir-runtime\cache-<cache name> (qirpack --unpack-runtime makes
// them), where only trusted accounts can change them. A run that finds it complete
// and trusted takes it as its private directory and writes nothing anywhere.
#pragma once

#include "payload/payload.h"

// The installed runtime of this run's keyed file (newly allocated; both its folders held
// open until release_private_dirs), or nullptr when it is not to be used: no qir-runtime
// folder (one failed lookup), no cache-<name> in it (a runtime of other content), a
// folder or file that fails the installed trust check (dir_security.h), or a payload file
// (record 0 under the launcher's own file name) missing or of another size. Each reason
// is traced; nothing is created, written or removed.
char* find_installed_runtime(char** argv, const payload_record* payload);
