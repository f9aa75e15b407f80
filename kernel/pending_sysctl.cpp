// The text handlers of the watchdogs' tunables, until /proc/sys exists: nothing reaches
// them yet, so any call is refused.
#include <quorv/errno.h>
#include <quorv/sysctl.h>

extern "C" {
int proc_dointvec(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
int proc_dointvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
int proc_doulongvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
}
