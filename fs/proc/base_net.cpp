// A process's "net" directory: the /proc/net directory of the process's network namespace.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>

#include "base.h"
#include "internal.h"

namespace {

net *get_proc_task_net(inode *dir)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return nullptr;
	net *ns = nullptr;
	task_lock(task);
	if (task->nsproxy)
		ns = get_net(task->nsproxy->net_ns);
	task_unlock(task);
	put_task_struct(task);
	return ns;
}

dentry *proc_tgid_net_lookup(inode *dir, dentry *dentry, nameidata *)
{
	net *ns = get_proc_task_net(dir);
	if (!ns)
		return (struct dentry *)ERR_PTR(-ENOENT);
	struct dentry *de = proc_lookup_de(ns->proc_net, nullptr, dir, dentry);
	put_net(ns);
	return de;
}

int proc_tgid_net_getattr(vfsmount *, dentry *dentry, kstat *stat)
{
	inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	net *ns = get_proc_task_net(inode);
	if (ns) {
		stat->nlink = ns->proc_net->nlink;
		put_net(ns);
	}
	return 0;
}

int proc_tgid_net_readdir(file *filp, void *dirent, filldir_t filldir)
{
	net *ns = get_proc_task_net(filp->f_path.dentry->d_inode);
	if (!ns)
		return -EINVAL;
	int ret = proc_readdir_de(ns->proc_net, nullptr, filp, dirent, filldir);
	put_net(ns);
	return ret;
}

}  // namespace

extern "C" {
const inode_operations proc_net_inode_operations = {
	.lookup = proc_tgid_net_lookup,
	.getattr = proc_tgid_net_getattr,
};

const file_operations proc_net_operations = {
	.read = generic_read_dir,
	.readdir = proc_tgid_net_readdir,
};
}
