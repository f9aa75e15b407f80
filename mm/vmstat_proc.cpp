// /proc/vmstat: the zone counters and the summed events, one "name value" line each. Apart
// from the counters so that their users do not pull in /proc.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>

namespace {

constexpr int vmstat_entries = (int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS;
static_assert(vmstat_entries == 69);
// The container hooks get the filled buffer; bit 1 of their answer refuses the read.
constexpr unsigned long virtinfo_vmstat = 14;

void *vmstat_start(seq_file *m, loff_t *pos)
{
	m->private_ = nullptr;
	if (*pos >= vmstat_entries)
		return nullptr;
	auto *v = (unsigned long *)kmalloc(vmstat_entries * sizeof(unsigned long), GFP_KERNEL);
	if (!v)
		return ERR_PTR(-ENOMEM);
	m->private_ = v;

	if (ve_is_super(get_exec_env())) {
		for (int i = 0; i < (int)NR_VM_ZONE_STAT_ITEMS; i++)
			v[i] = global_page_state((zone_stat_item)i);
		unsigned long *e = v + NR_VM_ZONE_STAT_ITEMS;
		all_vm_events(e);
		// Sectors to kB.
		e[PGPGIN] /= 2;
		e[PGPGOUT] /= 2;
	} else {
		memset(v, 0, vmstat_entries * sizeof(unsigned long));
	}
	if (virtinfo_notifier_call(VITYPE_GENERAL, virtinfo_vmstat, v) & 2) {
		kfree(v);
		m->private_ = nullptr;
		return ERR_PTR(-ENOMSG);
	}
	return v + *pos;
}

void *vmstat_next(seq_file *m, void *, loff_t *pos)
{
	(*pos)++;
	if (*pos >= vmstat_entries)
		return nullptr;
	return static_cast<unsigned long *>(m->private_) + *pos;
}

int vmstat_show(seq_file *m, void *arg)
{
	auto *l = static_cast<unsigned long *>(arg);
	long off = l - static_cast<unsigned long *>(m->private_);
	seq_printf(m, "%s %lu\n", vmstat_text[off], *l);
	return 0;
}

void vmstat_stop(seq_file *m, void *)
{
	kfree(m->private_);
	m->private_ = nullptr;
}

const seq_operations vmstat_op = {
	.start = vmstat_start,
	.stop = vmstat_stop,
	.next = vmstat_next,
	.show = vmstat_show,
};

int vmstat_open(inode *, file *file) { return seq_open(file, &vmstat_op); }

const file_operations proc_vmstat_file_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = vmstat_open,
	.release = seq_release,
};

int __init proc_vmstat_init(void)
{
	proc_create("vmstat", 0, &glob_proc_root, &proc_vmstat_file_operations);
	return 0;
}
__initcall(proc_vmstat_init);

}  // namespace
