// /proc/net/packet: the reading namespace's packet sockets.
#include "internal.h"

#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

namespace {
// Lists the namespace's packet sockets as text, one line each under a heading. The sequence code
// calls start, then show and next in turn, then stop; the list's read lock is taken in start and
// released in stop, so it is held across the lines between. Positions are counted from the list's
// head on each step.
sock *packet_socket_at(netns_packet *pn, loff_t pos)
{
	for (hlist_node *n = pn->list.first; n; n = n->next)
		if (pos-- == 0)
			return &container_of(n, packet_sock, list)->sk;
	return nullptr;
}

void *packet_seq_start(seq_file *seq, loff_t *pos)
{
	netns_packet *pn = packet_net(seq_file_net(seq));
	read_lock(&pn->lock);
	// Position 0 is the heading, so position 3 is the third socket, index 2 in the list. Past the
	// end the result is null, which ends the listing; stop still runs and releases the lock.
	return *pos ? packet_socket_at(pn, *pos - 1) : SEQ_START_TOKEN;
}

void *packet_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return packet_socket_at(packet_net(seq_file_net(seq)), *pos - 1);
}

void packet_seq_stop(seq_file *seq, void *) { read_unlock(&packet_net(seq_file_net(seq))->lock); }

int packet_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n");
		return 0;
	}
	auto *s = (sock *)v;
	const packet_sock *po = pkt_sk(s);
	// The counters are read without stopping the socket, so a line is a snapshot.
	seq_printf(seq, "%p %-6d %-4d %04x   %-5d %1d %-6u %-6u %-6lu\n", (void *)s,
		   __atomic_load_n(&s->sk_refcnt.counter, __ATOMIC_RELAXED), s->sk_type,
		   ntohs(po->num), po->ifindex, po->running,
		   (unsigned int)__atomic_load_n(&s->sk_rmem_alloc.counter, __ATOMIC_RELAXED),
		   (unsigned int)sock_i_uid(s), sock_i_ino(s));
	return 0;
}

const seq_operations packet_seq_ops = {
	.start = packet_seq_start,
	.stop = packet_seq_stop,
	.next = packet_seq_next,
	.show = packet_seq_show,
};

int packet_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &packet_seq_ops, sizeof(seq_net_private));
}

const file_operations packet_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = packet_seq_open,
	.release = seq_release_net,
};
} // namespace

int packet_proc_init(net *net)
{
	return proc_net_fops_create(net, "packet", 0444, &packet_seq_fops) ? 0 : -ENOMEM;
}

void packet_proc_exit(net *net) { proc_net_remove(net, "packet"); }
