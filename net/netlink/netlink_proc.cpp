// /proc/net/netlink: the reading namespace's netlink sockets, by protocol, bucket and chain.
#include "af_netlink.h"

#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

namespace {


// The namespace's socket at position pos, counting from 0.
sock *netlink_socket_at(net *net, loff_t pos)
{
	for (int proto = 0; proto < MAX_LINKS; proto++) {
		nl_pid_hash *hash = &nl_table[proto].hash;
		for (unsigned int i = 0; i <= hash->mask; i++)
			for (hlist_node *n = hash->table[i].first; n; n = n->next)
				if (sock_net(nl_sk_of_node(n)) == net && pos-- == 0)
					return nl_sk_of_node(n);
	}
	return nullptr;
}

void *netlink_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock(&nl_table_lock);
	return *pos ? netlink_socket_at(seq_file_net(seq), *pos - 1) : SEQ_START_TOKEN;
}

void *netlink_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return netlink_socket_at(seq_file_net(seq), *pos - 1);
}

void netlink_seq_stop(seq_file *, void *) { read_unlock(&nl_table_lock); }

int netlink_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops\n");
		return 0;
	}
	auto *s = (sock *)v;
	netlink_sock *nlk = nlk_sk(s);
	seq_printf(seq, "%p %-3d %-6d %08x %-8d %-8d %p %-8d %-8d\n", s, s->sk_protocol, (int)nlk->pid,
		   nlk->groups ? (u32)nlk->groups[0] : 0u,
		   __atomic_load_n(&s->sk_rmem_alloc.counter, __ATOMIC_RELAXED), sk_wmem_alloc_get(s),
		   (void *)nlk->cb, __atomic_load_n(&s->sk_refcnt.counter, __ATOMIC_RELAXED),
		   __atomic_load_n(&s->sk_drops.counter, __ATOMIC_RELAXED));
	return 0;
}

const seq_operations netlink_seq_ops = {
	.start = netlink_seq_start,
	.stop = netlink_seq_stop,
	.next = netlink_seq_next,
	.show = netlink_seq_show,
};

int netlink_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &netlink_seq_ops, sizeof(seq_net_private));
}

const file_operations netlink_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = netlink_seq_open,
	.release = seq_release_net,
};

int netlink_net_init(net *net)
{
	return proc_net_fops_create(net, "netlink", 0444, &netlink_seq_fops) ? 0 : -ENOMEM;
}

void netlink_net_exit(net *net) { proc_net_remove(net, "netlink"); }

pernet_operations netlink_net_ops = {
	.list = {},
	.init = netlink_net_init,
	.exit = netlink_net_exit,
};
}  // namespace

int netlink_proc_init(void) { return register_pernet_subsys(&netlink_net_ops); }
