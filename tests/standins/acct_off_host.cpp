// Host stand-in of process accounting: never switched on, so exits write no record and
// unmounts and name-space ends have no accounting file to stop.
#include <quorv/acct.h>
#include <quorv/errno.h>
#include <quorv/string.h>

extern "C" {
int acct_parm[3] = {4, 2, 30};
long sys_acct(const char __user *) { return -ENOSYS; }
void acct_collect(long, int) {}
void acct_process(void) {}
void acct_init_pacct(pacct_struct *pacct) { memset(pacct, 0, sizeof(*pacct)); }
void acct_auto_close(super_block *) {}
void acct_auto_close_mnt(vfsmount *) {}
void acct_exit_ns(pid_namespace *) {}
}
