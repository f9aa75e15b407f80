// The core-dump settings under "kernel", registered after the tunables tree is set up; apart from
// the driver so that code reaching the driver does not pull in the tree.
#include <quorv/coredump.h>
#include <quorv/init.h>
#include <quorv/sysctl.h>

namespace {
ctl_table coredump_sysctls[] = {
	{.ctl_name = KERN_CORE_USES_PID, .procname = "core_uses_pid", .data = &core_uses_pid,
	 .maxlen = sizeof(int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = KERN_CORE_PATTERN, .procname = "core_pattern", .data = core_pattern,
	 .maxlen = CORENAME_MAX_SIZE, .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dostring, .strategy = sysctl_string, .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "core_pipe_limit", .data = &core_pipe_limit,
	 .maxlen = sizeof(unsigned int), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
const ctl_path coredump_kern_path[] = {{"kernel", CTL_KERN}, {nullptr, 0}};

int coredump_sysctl_init(void)
{
	register_sysctl_paths(coredump_kern_path, coredump_sysctls);
	return 0;
}
}  // namespace

late_initcall(coredump_sysctl_init);
