// Services the watchdogs call, until they exist: the text handlers of the tunables (no
// /proc/sys reaches them yet, so any call is refused), and the task dump's one-line form
// without the stack.
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>

extern "C" {
int proc_dointvec(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
int proc_dointvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
int proc_doulongvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }

void sched_show_task(task_struct *p)
{
	static const char stat_nam[] = "RSDTtZX";
	unsigned state = p->state ? __builtin_ctzl(p->state) + 1 : 0;
	printk(KERN_INFO "%-13.13s %c\n", p->comm, state < sizeof(stat_nam) - 1 ? stat_nam[state] : '?');
}
}
