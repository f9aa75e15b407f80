// The boot task's pid and namespaces: static records its initialiser points at, apart from the
// code that works on them.
#include <quorv/export.h>
#include <quorv/ipc.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/sched.h>
#include <quorv/utsname.h>
#include <quorv/ve.h>

extern "C" {
// The boot task is attached to it by all three types (see the boot task's initialiser).
struct pid init_struct_pid = {
	.count = ATOMIC_INIT(1),
	.level = 0,
	.tasks = {
		{.first = &init_task.pids[PIDTYPE_PID].node},
		{.first = &init_task.pids[PIDTYPE_PGID].node},
		{.first = &init_task.pids[PIDTYPE_SID].node},
	},
	.ub = nullptr,
	.rcu = {},
	.numbers = {{.nr = 0, .ns = &init_pid_ns, .pid_chain = {}}},
};

pid_namespace init_pid_ns = {
	.kref = {ATOMIC_INIT(2)},
	.pidmap = {{ATOMIC_INIT(BITS_PER_PAGE), nullptr}},
	.last_pid = 0,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
	.flags = 0,
	.proc_mnt = nullptr,
	.bacct = nullptr,
};

uts_namespace init_uts_ns = {
	.kref = {ATOMIC_INIT(2)},
	.name = {
		.sysname = "Quorv",
		.nodename = "(none)",
		.release = "",
		.version = "",
		.machine = "i686",
		.domainname = "(none)",
	},
};

// The host's network namespace; the network's first initcall sets it up.
net init_net = {
	.count = ATOMIC_INIT(1),
	.list = LIST_HEAD_INIT(init_net.list),
	.work = {},
	.proc_net = nullptr,
	.proc_net_stat = nullptr,
	.sysctls = {},
	.loopback_dev = nullptr,
	.dev_base_head = LIST_HEAD_INIT(init_net.dev_base_head),
	.ifindex = 0,
	.sysfs_completion = nullptr,
	.owner_ve = &ve0,
	.rtnl = nullptr,
	.genl_sock = nullptr,
	.core = {},
	.gen = nullptr,
};
EXPORT_SYMBOL(init_net);

// The mount namespace joins the bundle with its subsystem; until then every bundle holds none.
struct nsproxy init_nsproxy = {
	.count = ATOMIC_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = &init_ipc_ns,
	.mnt_ns = nullptr,
	.pid_ns = &init_pid_ns,
	.net_ns = &init_net,
};
}
