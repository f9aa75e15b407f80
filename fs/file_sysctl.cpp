// The open-file settings under "fs": the count of open host files and the system-wide limit.
// Apart from the file code, so that code without the settings tree does not pull it in.
#include <quorv/file.h>
#include <quorv/sysctl.h>

extern "C" {
int proc_nr_files(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat.nr_files = (int)get_nr_files();
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

ctl_table fs_file_sysctls[] = {
	{
		.ctl_name = 0,
		.procname = "file-nr",
		.data = &files_stat,
		.maxlen = 3 * sizeof(int),
		.mode = 0444,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_nr_files,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{
		.ctl_name = 0,
		.procname = "file-max",
		.data = &files_stat.max_files,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.parent = nullptr,
		.proc_handler = proc_dointvec,
		.strategy = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};
}
