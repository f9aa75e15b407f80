// /proc/net: each network namespace owns a detached "net" directory, shown by the "net"
// directory of each process of that namespace; the global link "net" leads there.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "internal.h"

namespace {

net *inode_net(inode *inode) { return (net *)PDE(inode)->parent->data; }

// A namespace whose count reached zero is being torn down: no new references.
net *maybe_get_net(net *ns)
{
	int old = __atomic_load_n(&ns->count.counter, __ATOMIC_RELAXED);
	do {
		if (old == 0)
			return nullptr;
	} while (!__atomic_compare_exchange_n(&ns->count.counter, &old, old + 1, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return ns;
}

int proc_net_ns_init(net *ns)
{
	auto *netd = (proc_dir_entry *)kzalloc(sizeof(proc_dir_entry), GFP_KERNEL);
	if (!netd)
		return -ENOMEM;
	netd->data = ns;
	netd->nlink = 2;
	netd->name = "net";
	netd->namelen = 3;
	netd->parent = &proc_root;
	proc_dir_entry *netd_stat = proc_net_mkdir(ns, "stat", netd);
	if (!netd_stat) {
		kfree(netd);
		return -EEXIST;
	}
	ns->proc_net = netd;
	ns->proc_net_stat = netd_stat;
	return 0;
}

void proc_net_ns_exit(net *ns)
{
	remove_proc_entry("stat", ns->proc_net);
	kfree(ns->proc_net);
}

pernet_operations proc_net_ns_ops = {
	.init = proc_net_ns_init,
	.exit = proc_net_ns_exit,
};

}  // namespace

extern "C" {
proc_dir_entry *proc_net_fops_create(net *ns, const char *name, umode_t mode,
				     const file_operations *fops)
{
	return proc_create(name, mode, ns->proc_net, fops);
}

void proc_net_remove(net *ns, const char *name) { remove_proc_entry(name, ns->proc_net); }

int seq_open_net(inode *inode, file *f, const seq_operations *ops, int size)
{
	BUG_ON(size < (int)sizeof(seq_net_private));
	net *ns = maybe_get_net(inode_net(inode));
	if (!ns)
		return -ENXIO;
	auto *p = (seq_net_private *)__seq_open_private(f, ops, size);
	if (!p) {
		put_net(ns);
		return -ENOMEM;
	}
	p->net = ns;
	return 0;
}

int single_open_net(inode *inode, file *f, int (*show)(seq_file *, void *))
{
	net *ns = maybe_get_net(inode_net(inode));
	if (!ns)
		return -ENXIO;
	int err = single_open(f, show, ns);
	if (err)
		put_net(ns);
	return err;
}

int seq_release_net(inode *inode, file *f)
{
	put_net(seq_file_net((seq_file *)f->private_data));
	return seq_release_private(inode, f);
}

int single_release_net(inode *inode, file *f)
{
	put_net((net *)((seq_file *)f->private_data)->private_);
	return single_release(inode, f);
}

int proc_net_init(void)
{
	proc_symlink("net", &glob_proc_root, "self/net");
	return register_pernet_subsys(&proc_net_ns_ops);
}
}
