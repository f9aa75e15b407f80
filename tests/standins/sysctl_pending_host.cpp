// Host twin of the integer handlers of /proc/sys, as long as those are placeholders: every
// call is refused and nothing is stored.
#include <quorv/errno.h>
#include <quorv/sysctl.h>

extern "C" {
int proc_dointvec(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
int proc_dointvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
int proc_doulongvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
}
