// The host container's late set-up, from the first kernel thread.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/export.h>
#include <quorv/fs_struct.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

extern "C" {
proc_dir_entry *proc_zq_dir;
EXPORT_SYMBOL(proc_zq_dir);
proc_dir_entry *glob_proc_zq_dir;
int ve_xattr_policy;
int ve_area_access_check;

void init_ve_system(void)
{
	// Every capability but the right to change capability sets.
	ve0.ve_cap_bset = {{0xfffffeff, 0xffffffff}};
	ve0.user_ns = &init_user_ns;
	ve0.ve_ns = &init_nsproxy;
	// The boot task's root, without a reference: ve0 is never released.
	if (fs_struct *fs = init_task.fs) {
		read_lock(&fs->lock);
		ve0.root_path = fs->root;
		read_unlock(&fs->lock);
	}
	// Its tunables are registered with the tunables tree (ve_sysctl.cpp).
	proc_zq_dir = proc_mkdir("zq", nullptr);
	glob_proc_zq_dir = proc_mkdir("zq", &glob_proc_root);
	if (!proc_zq_dir || !glob_proc_zq_dir)
		panic("Can't create /proc/zq dir");
}
}
