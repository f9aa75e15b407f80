// The "proc" file system: one super block per pid name space, the root directory showing the
// merged registry trees and then one directory per process, and /proc's start-up.
#include "internal.h"

#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

extern "C" {
vfsmount *proc_mnt;
}

namespace {

int proc_test_super(super_block *sb, void *data)
{
	return sb->s_fs_info == data;
}

int proc_set_super(super_block *sb, void *data)
{
	int err = set_anon_super(sb, nullptr);
	if (!err)
		sb->s_fs_info = get_pid_ns((pid_namespace *)data);
	return err;
}

// Gives a root inode without a process its name space's process 1.
void proc_root_take_init(inode *root, pid_namespace *ns)
{
	proc_inode *ei = PROC_I(root);
	if (!ei->pid) {
		rcu_read_lock();
		ei->pid = get_pid(find_pid_ns(1, ns));
		rcu_read_unlock();
	}
}

int proc_get_sb(file_system_type *fs_type, int flags, const char *, void *data, vfsmount *mnt)
{
	ve_struct *ve = fs_type->owner_env ? fs_type->owner_env : get_exec_env();
	if (ve->proc_mnt && ve->proc_mnt->mnt_sb && ve->proc_mnt->mnt_sb->s_root)
		proc_root_take_init(ve->proc_mnt->mnt_sb->s_root->d_inode,
				    current->nsproxy->pid_ns);

	pid_namespace *ns = (flags & MS_KERNMOUNT) ? (pid_namespace *)data : current->nsproxy->pid_ns;
	super_block *sb = sget(fs_type, proc_test_super, proc_set_super, ns);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);

	if (!sb->s_root) {
		sb->s_flags = (unsigned long)flags;
		int err = proc_fill_super(sb);
		if (err) {
			deactivate_locked_super(sb);
			return err;
		}
		proc_root_take_init(sb->s_root->d_inode, ns);
		sb->s_flags |= MS_ACTIVE;
		// Only a kernel mount lives as long as the name space: a user mount may go at umount.
		if (flags & MS_KERNMOUNT)
			ns->proc_mnt = mnt;
	}
	simple_set_mnt(mnt, sb);
	return 0;
}

void proc_kill_sb(super_block *sb)
{
	auto *ns = (pid_namespace *)sb->s_fs_info;
	kill_anon_super(sb);
	put_pid_ns(ns);
}

dentry *proc_root_lookup(inode *dir, dentry *dentry, nameidata *nd)
{
	struct dentry *res = proc_lookup(dir, dentry, nd);
	if (!IS_ERR(res) || PTR_ERR(res) != -ENOENT)
		return res;
	return proc_pid_lookup(dir, dentry, nd);
}

int proc_root_readdir(file *filp, void *dirent, filldir_t filldir)
{
	if (filp->f_pos < FIRST_PROCESS_ENTRY) {
		inode *inode = filp->f_path.dentry->d_inode;
		int ret = proc_readdir_de(PDE(inode), LPDE(inode), filp, dirent, filldir);
		if (ret <= 0)
			return ret;
		filp->f_pos = FIRST_PROCESS_ENTRY;
	}
	return proc_pid_readdir(filp, dirent, filldir);
}

const proc_entry_defaults proc_default_ops = {
	.dir_fops = &proc_dir_operations,
	.dir_iops = &proc_dir_inode_operations,
	.link_iops = &proc_link_inode_operations,
	.file_fops = &proc_file_operations,
	.file_iops = &proc_file_inode_operations,
};

int proc_root_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	generic_fillattr(dentry->d_inode, stat);
	ve_struct *ve = get_exec_env();
	proc_dir_entry *local = ve->proc_root ? ve->proc_root : &proc_root;
	int procs = ve == &ve0 ? nr_processes() : __atomic_load_n(&ve->pcounter.counter, __ATOMIC_RELAXED);
	stat->nlink = glob_proc_root.nlink + (unsigned int)procs + local->nlink - 2;
	return 0;
}

}  // namespace

extern "C" {

file_system_type proc_fs_type = {
	.name = "proc",
	.fs_flags = 0,
	.get_sb = proc_get_sb,
	.kill_sb = proc_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = {nullptr, nullptr},
	.proto = nullptr,
	.owner_env = nullptr,
};
EXPORT_SYMBOL(proc_fs_type);

const file_operations proc_root_operations = {
	.read = generic_read_dir,
	.readdir = proc_root_readdir,
};

const inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

int pid_ns_prepare_proc(pid_namespace *ns)
{
	vfsmount *mnt = vfs_kern_mount(&proc_fs_type, MS_KERNMOUNT, proc_fs_type.name, ns);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	ns->proc_mnt = mnt;
	return 0;
}

void pid_ns_release_proc(pid_namespace *ns)
{
	if (ns->proc_mnt) {
		mntput(ns->proc_mnt);
		ns->proc_mnt = nullptr;
	}
}

void proc_root_init(void)
{
	proc_set_default_ops(&proc_default_ops);
	proc_init_inodecache();
	if (register_filesystem(&proc_fs_type))
		return;
	// The roots carry the root directory's operations; the registry is filled before this.
	proc_root.proc_iops = glob_proc_root.proc_iops = &proc_root_inode_operations;
	proc_root.proc_fops = glob_proc_root.proc_fops = &proc_root_operations;
	ve0.proc_root = &proc_root;
	ve0.proc_fstype = &proc_fs_type;

	proc_mnt = vfs_kern_mount(&proc_fs_type, MS_KERNMOUNT, proc_fs_type.name, &init_pid_ns);
	if (IS_ERR(proc_mnt)) {
		proc_mnt = nullptr;
		unregister_filesystem(&proc_fs_type);
		return;
	}
	init_pid_ns.proc_mnt = proc_mnt;

	proc_symlink("mounts", &glob_proc_root, "self/mounts");
	ve0.proc_mnt = proc_mnt;
	proc_net_init();

	proc_mkdir("sysvipc", &glob_proc_root);
	proc_mkdir("fs", &glob_proc_root);
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_mkdir("fs/nfsd", &glob_proc_root);
	proc_tty_init();
	proc_mkdir("bus", nullptr);
	proc_sys_init();
}
}
