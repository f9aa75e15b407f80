// /proc/version: the banner filled from the reader's own name space, so a container sees the
// system name, release and version it set.
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/nsproxy.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/utsname.h>

#include "internal.h"

namespace {

int version_proc_show(seq_file *m, void *)
{
	const new_utsname *uts = &current->nsproxy->uts_ns->name;
	seq_printf(m, "%s version %s (corekern) %s\n", uts->sysname, uts->release, uts->version);
	return 0;
}

int version_proc_open(inode *, file *file) { return single_open(file, version_proc_show, nullptr); }

const file_operations version_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = version_proc_open,
	.release = single_release,
};

int __init proc_version_init(void)
{
	proc_create("version", 0, &glob_proc_root, &version_proc_fops);
	return 0;
}
fs_initcall(proc_version_init);

}  // namespace
