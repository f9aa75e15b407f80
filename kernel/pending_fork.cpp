// Services of task creation that other subsystems provide, in their simplest sound form
// until those subsystems are built: one scheduler-less CPU, the boot credentials, no
// beancounter or control-group charges.
#include <asm/desc.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

