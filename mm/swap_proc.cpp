// /proc/swaps: every area in use, or inside a container a single line of its own figures.
#include "swapfile_internal.h"

#include <quorv/file_mode.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/sysinfo.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>

namespace {

const char swaps_header[] = "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n";

int show_container_swaps(seq_file *m)
{
	meminfo mi = {};
	si_swapinfo(&mi.si);
	if (virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_MEMINFO, &mi) & 0x2)
		return 0;
	seq_puts(m, swaps_header);
	if (mi.si.totalswap)
		seq_printf(m, "%-40s%s\t%lu\t%lu\t%d\n", "/dev/null", "partition",
			   mi.si.totalswap << (PAGE_SHIFT - 10),
			   (mi.si.totalswap - mi.si.freeswap) << (PAGE_SHIFT - 10), -1);
	return 0;
}

int swaps_show(seq_file *m, void *)
{
	if (!ve_is_super(get_exec_env()))
		return show_container_swaps(m);
	mutex_lock(&swapon_mutex);
	seq_puts(m, swaps_header);
	for (unsigned i = 0; i < nr_swapfiles; i++) {
		swap_info_struct *si = &swap_info[i];
		if (!(si->flags & SWP_USED) || !si->swap_map)
			continue;
		file *f = si->swap_file;
		size_t before = m->count;
		seq_path(m, &f->f_path, " \t\n\\");
		int len = (int)(m->count - before);
		bool blockdev = S_ISBLK(f->f_mapping->host->i_mode);
		seq_printf(m, "%*s%s\t%u\t%u\t%d\n", len < 40 ? 40 - len : 1, " ",
			   blockdev ? "partition" : "file\t", si->pages << (PAGE_SHIFT - 10),
			   si->inuse_pages << (PAGE_SHIFT - 10), si->prio);
	}
	mutex_unlock(&swapon_mutex);
	return 0;
}

int swaps_open(inode *, file *f) { return single_open(f, swaps_show, nullptr); }

const file_operations proc_swaps_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = swaps_open,
	.release = single_release,
};

}  // namespace

extern "C" int __init procswaps_init(void);
extern "C" int __init procswaps_init(void)
{
	// In the global tree: a container reads its own one-line form.
	proc_create("swaps", 0, &glob_proc_root, &proc_swaps_operations);
	return 0;
}
__initcall(procswaps_init);
