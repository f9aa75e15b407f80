// The OOM killer's vm tunables, apart from the killer so that the table never pulls it in.
#include <quorv/oom.h>
#include <quorv/sysctl.h>

extern "C" {
// Publishes three OOM killer switches as integer files, with proc_dointvec reading and writing the
// variables in place. It takes any int, so panic_on_oom can hold the 2 that out_of_memory tests
// for as well as 0 and 1. The empty last entry ends the table; new entries go before it.
ctl_table vm_oom_sysctls[] = {
	{.ctl_name = VM_PANIC_ON_OOM, .procname = "panic_on_oom", .data = &sysctl_panic_on_oom,
	 .maxlen = sizeof(sysctl_panic_on_oom), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "oom_kill_allocating_task",
	 .data = &sysctl_oom_kill_allocating_task, .maxlen = sizeof(sysctl_oom_kill_allocating_task),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec,
	 .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "oom_dump_tasks", .data = &sysctl_oom_dump_tasks,
	 .maxlen = sizeof(sysctl_oom_dump_tasks), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
}
