// The kernel's own tunables tables stand in as a small tree: the five top directories, with
// one numbered integer under "kernel", so registry tests do not pull in every subsystem whose
// variables the real tables name.
#include <quorv/sysctl.h>

namespace {
int host_panic;

ctl_table host_kern_table[] = {
	{.ctl_name = KERN_PANIC, .procname = "panic", .data = &host_panic, .maxlen = sizeof(int),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec,
	 .strategy = sysctl_data, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
ctl_table host_empty_table[] = {{}};

#define HOST_DIR(num, name, kids) \
	{ .ctl_name = (num), .procname = (name), .data = nullptr, .maxlen = 0, .mode = 0555, .child = (kids) }
}  // namespace

extern "C" {
ctl_table root_table[] = {
	HOST_DIR(CTL_KERN, "kernel", host_kern_table),
	HOST_DIR(CTL_VM, "vm", host_empty_table),
	HOST_DIR(CTL_FS, "fs", host_empty_table),
	HOST_DIR(CTL_DEBUG, "debug", host_empty_table),
	HOST_DIR(CTL_DEV, "dev", host_empty_table),
	{},
};

void sysctl_init(void)
{
	for (ctl_table *t = root_table; t->procname; t++)
		for (ctl_table *c = t->child; c->procname; c++)
			c->parent = t;
}

int pid_ns_sysctl_init(void) { return 0; }
}
