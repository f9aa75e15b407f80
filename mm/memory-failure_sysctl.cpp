// The memory-failure vm tunables, apart from the handler so that the table never pulls it in.
#include <quorv/mm.h>
#include <quorv/sysctl.h>

namespace {
int zero;
int one = 1;
}  // namespace

extern "C" {
ctl_table vm_memory_failure_sysctls[] = {
	{.ctl_name = 0, .procname = "memory_failure_early_kill", .data = &sysctl_memory_failure_early_kill,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = &zero, .extra2 = &one},
	{.ctl_name = 0, .procname = "memory_failure_recovery", .data = &sysctl_memory_failure_recovery,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = &zero, .extra2 = &one},
	{},
};
}
