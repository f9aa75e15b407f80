// Settings of the dentry accounting under "ubc": stored and read back; nothing else
// depends on them yet.
#include <quorv/beancounter.h>
#include <quorv/sysctl.h>

extern "C" {
int sysctl_ub_dentry_chk = 10;
int sysctl_ub_watermark[2] = {0, 100};
}

namespace {
// A new watermark waits for the dentry allocations running under the old one.
int ub_dentry_watermark_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	ub_dentry_alloc_sync();
	return 0;
}

ctl_table ub_sysctl_entries[] = {
	{
		.ctl_name = 0,
		.procname = "dentry_check",
		.data = &sysctl_ub_dentry_chk,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_dointvec,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{
		.ctl_name = 0,
		.procname = "dentry_watermark",
		.data = sysctl_ub_watermark,
		.maxlen = sizeof(sysctl_ub_watermark),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = ub_dentry_watermark_handler,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};
}  // namespace

extern "C" {
ctl_table ub_sysctl_root[] = {
	{
		.ctl_name = 0,
		.procname = "ubc",
		.data = nullptr,
		.maxlen = 0,
		.mode = 0555,
		.child = ub_sysctl_entries,
		.parent = nullptr,
		.proc_handler = nullptr,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};
}
