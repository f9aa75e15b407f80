// /proc/loadavg: the three load averages, runnable and total tasks and the last process
// number; a container reads its own figures.
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/nsproxy.h>
#include <quorv/pid_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

constexpr int fshift = 11;
constexpr unsigned long fixed_1 = 1UL << fshift;

unsigned long load_int(unsigned long x) { return x >> fshift; }
unsigned long load_frac(unsigned long x) { return load_int((x & (fixed_1 - 1)) * 100); }

int loadavg_proc_show(seq_file *m, void *)
{
	unsigned long avnrun[3];
	long running, total;
	ve_struct *ve = get_exec_env();
	// Rounding to the printed hundredths: one two-hundredth of the fixed-point one.
	if (ve_is_super(ve)) {
		get_avenrun(avnrun, fixed_1 / 200, 0);
		running = (long)nr_running();
		total = nr_threads;
	} else {
		get_avenrun_ve(ve, avnrun, fixed_1 / 200, 0);
		running = (long)nr_running_ve(ve);
		total = __atomic_load_n(&ve->pcounter.counter, __ATOMIC_RELAXED);
	}
	seq_printf(m, "%lu.%02lu %lu.%02lu %lu.%02lu %ld/%ld %d\n", load_int(avnrun[0]),
		   load_frac(avnrun[0]), load_int(avnrun[1]), load_frac(avnrun[1]), load_int(avnrun[2]),
		   load_frac(avnrun[2]), running, total, current->nsproxy->pid_ns->last_pid);
	return 0;
}

int loadavg_proc_open(inode *, file *file) { return single_open(file, loadavg_proc_show, nullptr); }

const file_operations loadavg_proc_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = loadavg_proc_open,
	.release = single_release,
};

int __init proc_loadavg_init(void)
{
	proc_create("loadavg", 0, &glob_proc_root, &loadavg_proc_fops);
	return 0;
}
fs_initcall(proc_loadavg_init);

}  // namespace
