// Host twins of the services task creation calls in other subsystems: they record what fork
// asked for and can be told to fail.
#pragma once

#include <vector>

#include <quorv/sched.h>

#include "capable_host.h"

// The tasks wake_up_new_task was given, in order (the fork_sched stand-in's record).
const std::vector<task_struct *> &host_woken_tasks(void);
// Steps that can be made to fail with the given error (0: succeed).
enum class fork_step { creds, ub_charge, namespaces, alloc_pid, set_tls };
void host_fork_fail(fork_step step, int error);
// References the fork services hold now: credentials, beancounter charges, pids, namespace
// bundle users and control-group memberships; all return to their value after an undone fork.
struct fork_refs {
	int creds, ub, pids, ns, cgroups;
	bool operator==(const fork_refs &) const = default;
};
fork_refs host_fork_refs(void);
