// The boot task: the first task record, current until the scheduler runs others.
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/cred.h>
#include <quorv/fdtable.h>
#include <quorv/mm.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" {
// The boot task's kernel stack with its thread record and the stack-end marker at the base;
// the entry code starts on its top.
union thread_union {
	struct {
		thread_info info;
		unsigned long stack_end;
	} base;
	unsigned long stack[THREAD_SIZE / sizeof(unsigned long)];
};
static_assert(sizeof(thread_union) == THREAD_SIZE);

extern task_struct init_task;

// The boot task's thread-group state and handler table, which kernel threads copy.
signal_struct init_signals = {
	.count = ATOMIC_INIT(1),
	.live = ATOMIC_INIT(1),
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.curr_target = &init_task,
	.shared_pending = {.list = LIST_HEAD_INIT(init_signals.shared_pending.list), .signal = {}},
	// The process-count and pending-signal limits follow from memory size (fork_init).
	.rlim = {
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_CPU
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_FSIZE
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_DATA
		{0x800000, RLIM_INFINITY},  // RLIMIT_STACK
		{0, RLIM_INFINITY},  // RLIMIT_CORE
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_RSS
		{0, 0},  // RLIMIT_NPROC
		{1024, 1024},  // RLIMIT_NOFILE
		{0x10000, 0x10000},  // RLIMIT_MEMLOCK
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_AS
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_LOCKS
		{0, 0},  // RLIMIT_SIGPENDING
		{819200, 819200},  // RLIMIT_MSGQUEUE
		{0, 0},  // RLIMIT_NICE
		{0, 0},  // RLIMIT_RTPRIO
		{RLIM_INFINITY, RLIM_INFINITY},  // RLIMIT_RTTIME
	},
	.posix_timers = LIST_HEAD_INIT(init_signals.posix_timers),
	.cpu_timers = {LIST_HEAD_INIT(init_signals.cpu_timers[0]),
		       LIST_HEAD_INIT(init_signals.cpu_timers[1]),
		       LIST_HEAD_INIT(init_signals.cpu_timers[2])},
};
sighand_struct init_sighand = {
	.count = ATOMIC_INIT(1),
	.action = {},
	.siglock = __SPIN_LOCK_UNLOCKED(init_sighand.siglock),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
};

thread_union init_thread_union __attribute__((aligned(THREAD_SIZE))) = {
	.base = {
		.info = {.task = &init_task, .addr_limit = KERNEL_ADDR_LIMIT},
		.stack_end = STACK_END_MAGIC,
	},
};

// The boot task's descriptor table: the embedded 32 slots, all free.
files_struct init_files = {
	.count = ATOMIC_INIT(1),
	.fdt = &init_files.fdtab,
	.fdtab = {
		.max_fds = NR_OPEN_DEFAULT,
		.fd = &init_files.fd_array[0],
		.close_on_exec = reinterpret_cast<fd_set_bits *>(&init_files.close_on_exec_init),
		.open_fds = reinterpret_cast<fd_set_bits *>(&init_files.open_fds_init),
		.rcu = {},
		.next = nullptr,
	},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.next_fd = 0,
	.close_on_exec_init = {},
	.open_fds_init = {},
	.fd_array = {},
};

task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
	.usage = ATOMIC_INIT(2),
	.lock_depth = -1,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.comm = "swapper",
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.pi_waiters = PLIST_HEAD_INIT(init_task.pi_waiters),
	.group_leader = &init_task,
	.thread_group = LIST_HEAD_INIT(init_task.thread_group),
	.signal = &init_signals,
	.thread = {
		.sp0 = (unsigned long)&init_thread_union + THREAD_SIZE,
		.sysenter_cs = __KERNEL_CS,
	},
	.real_cred = &init_cred,
	.cred = &init_cred,
	.cg_list = LIST_HEAD_INIT(init_task.cg_list),
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_task.cred_guard_mutex),
	.active_mm = &init_mm,
	.real_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.ptraced = LIST_HEAD_INIT(init_task.ptraced),
	.ptrace_entry = LIST_HEAD_INIT(init_task.ptrace_entry),
	.pids = {
		{.node = {.next = nullptr, .pprev = &init_struct_pid.tasks[PIDTYPE_PID].first}, .pid = &init_struct_pid},
		{.node = {.next = nullptr, .pprev = &init_struct_pid.tasks[PIDTYPE_PGID].first}, .pid = &init_struct_pid},
		{.node = {.next = nullptr, .pprev = &init_struct_pid.tasks[PIDTYPE_SID].first}, .pid = &init_struct_pid},
	},
	.nsproxy = &init_nsproxy,
	.sighand = &init_sighand,
	.pending = {.list = LIST_HEAD_INIT(init_task.pending.list), .signal = {}},
	.alloc_lock = __SPIN_LOCK_UNLOCKED(init_task.alloc_lock),
	// A round-robin slice to start from, inherited through fork.
	.rt = {
		.run_list = LIST_HEAD_INIT(init_task.rt.run_list),
		.timeout = 0,
		.time_slice = 25,
		.nr_cpus_allowed = NR_CPUS,
		.back = nullptr,
	},
	.pi_state_list = LIST_HEAD_INIT(init_task.pi_state_list),
	.files = &init_files,
	.cpu_timers = {LIST_HEAD_INIT(init_task.cpu_timers[0]), LIST_HEAD_INIT(init_task.cpu_timers[1]),
		       LIST_HEAD_INIT(init_task.cpu_timers[2])},
	.perf_event_mutex = __MUTEX_INITIALIZER(init_task.perf_event_mutex),
	.perf_event_list = LIST_HEAD_INIT(init_task.perf_event_list),
	.audit_context = nullptr,
	.loginuid = 0xffffffffU,
	.sessionid = 0xffffffffU,
};
}
