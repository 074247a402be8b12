// A host that its launcher did not start. The private directory stands first on PATH
// and holds the host under the launcher's own name, so an application that runs itself
// again by that bare name ("tool sub-command") starts this program, with the variables
// of its own run inherited. Such a host hands its own command line to the real launcher
// and passes its status through: it never takes arguments from that other run.
#pragma once

#include "host/launch_env.h"

// Whether the launcher that published QIR_LAUNCHER_PID is not this process's parent.
// A process started without that variable (by hand, with the other QIR_ variables set)
// counts as started by its launcher.
bool started_by_another_process(env_lookup get);

// Starts the launcher, QIR_PROGNAME, with this process's own command line, the same
// standard streams and environment, and waits for it. Its exit status; 1 after a
// message behind "me: " when it cannot be started.
int relay_to_launcher(env_lookup get, const char* me);
