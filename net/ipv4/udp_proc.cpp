// /proc/net/udp and /proc/net/udplite: the reading namespace's sockets of one family, slot by
// slot, each slot locked while the listing stands in it.
#include <quorv/export.h>
#include <quorv/udp.h>

#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/string.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

#include "udp_impl.h"

namespace {
// Lists a UDP socket table through seq_file, one padded line per socket. Opening copies the
// family, table and show routine from the proc entry's data into the per-open iterator state. The
// start, next and stop steps then share state->bucket, which names the slot whose lock is held
// between calls, or equals UDP_HTABLE_SIZE when none is. Both listings use the same operations and
// differ only in name and table; per-namespace hooks create and remove their entries.
bool in_listing(const sock *sk, const udp_iter_state *state)
{
	return sock_net(sk) == state->net && sk->sk_family == state->family;
}


// The first listed socket from bucket start on; its slot stays locked.
sock *udp_get_first(seq_file *seq, int start)
{
	auto *state = (udp_iter_state *)seq->private_;
	for (state->bucket = start; state->bucket < UDP_HTABLE_SIZE; ++state->bucket) {
		udp_hslot *hslot = &state->udp_table->hash[state->bucket];
		spin_lock_bh(&hslot->lock);
		// A nulls list ends in a tagged marker rather than a null pointer, hence the is_a_nulls
		// test.
		for (hlist_nulls_node *n = hslot->head.first; !is_a_nulls(n); n = n->next)
			if (in_listing(udp_node_sock(n), state))
				return udp_node_sock(n);
		spin_unlock_bh(&hslot->lock);
	}
	// Here bucket equals UDP_HTABLE_SIZE and no lock is held, so udp_seq_stop releases nothing.
	return nullptr;
}

// Needs sk's slot locked on entry. The lock is kept while the chain holds another match; otherwise
// it is dropped before udp_get_first locks the next slot, so two slots are never held at once.
sock *udp_get_next(seq_file *seq, sock *sk)
{
	auto *state = (udp_iter_state *)seq->private_;
	for (hlist_nulls_node *n = sk->sk_nulls_node.next; !is_a_nulls(n); n = n->next)
		if (in_listing(udp_node_sock(n), state))
			return udp_node_sock(n);
	spin_unlock_bh(&state->udp_table->hash[state->bucket].lock);
	return udp_get_first(seq, state->bucket + 1);
}

// Counts matches from bucket 0 on each call: pos 2 gives the third socket, and null comes back
// when there are fewer.
sock *udp_get_idx(seq_file *seq, loff_t pos)
{
	sock *sk = udp_get_first(seq, 0);
	while (sk && pos) {
		sk = udp_get_next(seq, sk);
		--pos;
	}
	return sk;
}

void *udp_seq_start(seq_file *seq, loff_t *pos)
{
	((udp_iter_state *)seq->private_)->bucket = UDP_HTABLE_SIZE;
	// Position 0 is the header line, so position 3 asks for index 2, the third socket. The header
	// path takes no lock, which is why bucket was put out of range first.
	return *pos ? udp_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *udp_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	// After the header no slot is locked yet, so the walk begins afresh; after a socket its slot
	// is still locked.
	return v == SEQ_START_TOKEN ? udp_get_idx(seq, 0) : udp_get_next(seq, (sock *)v);
}

void udp_seq_stop(seq_file *seq, void *)
{
	auto *state = (udp_iter_state *)seq->private_;
	if (state->bucket < UDP_HTABLE_SIZE)
		spin_unlock_bh(&state->udp_table->hash[state->bucket].lock);
}

int udp4_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
			   "   uid  timeout inode ref pointer drops");
		return 0;
	}
	auto *sk = (sock *)v;
	const inet_sock *inet = inet_sk(sk);
	int bucket = ((udp_iter_state *)seq->private_)->bucket;
	int len;
	seq_printf(seq, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %d%n",
		   bucket, inet->rcv_saddr, ntohs(inet->sport), inet->daddr, ntohs(inet->dport), sk->sk_state,
		   sk_wmem_alloc_get(sk), __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED), 0, 0UL,
		   0, sock_i_uid(sk), 0, sock_i_ino(sk), __atomic_load_n(&sk->sk_refcnt.counter, __ATOMIC_RELAXED),
		   (void *)sk, __atomic_load_n(&sk->sk_drops.counter, __ATOMIC_RELAXED), &len);
	// %n stored the row's length: a row of 100 characters gets 27 spaces, matching the header's
	// 127 plus newline.
	seq_printf(seq, "%*s\n", 127 - len, "");
	return 0;
}

int udp_seq_show(seq_file *seq, void *v) { return ((udp_iter_state *)seq->private_)->seq_show(seq, v); }

const seq_operations udp_seq_ops = {
	.start = udp_seq_start,
	.stop = udp_seq_stop,
	.next = udp_seq_next,
	.show = udp_seq_show,
};

int udp_seq_open(inode *inode, file *file)
{
	auto *afinfo = (udp_seq_afinfo *)proc_inode_data(inode);
	// This allocates the iterator state, so the fields can be filled in only once it succeeds.
	int err = seq_open_net(inode, file, &udp_seq_ops, sizeof(udp_iter_state));
	if (err < 0)
		return err;
	auto *state = (udp_iter_state *)((seq_file *)file->private_data)->private_;
	state->family = afinfo->family;
	state->udp_table = afinfo->udp_table;
	state->seq_show = afinfo->seq_show;
	return 0;
}
}  // namespace

extern "C" const file_operations udp_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = udp_seq_open,
	.release = seq_release_net,
};

namespace {

udp_seq_afinfo udp4_seq_afinfo = {
	.name = "udp",
	.family = AF_INET,
	.udp_table = &udp_table,
	.seq_fops = &udp_seq_fops,
	.seq_show = udp4_seq_show,
};

udp_seq_afinfo udplite4_seq_afinfo = {
	.name = "udplite",
	.family = AF_INET,
	.udp_table = &udplite_table,
	.seq_fops = &udp_seq_fops,
	.seq_show = udp4_seq_show,
};

int udp4_proc_init_net(net *net) { return udp_proc_register(net, &udp4_seq_afinfo); }
void udp4_proc_exit_net(net *net) { udp_proc_unregister(net, &udp4_seq_afinfo); }
int udplite4_proc_init_net(net *net) { return udp_proc_register(net, &udplite4_seq_afinfo); }
void udplite4_proc_exit_net(net *net) { udp_proc_unregister(net, &udplite4_seq_afinfo); }

pernet_operations udp4_net_ops = {
	.init = udp4_proc_init_net,
	.exit = udp4_proc_exit_net,
};
pernet_operations udplite4_net_ops = {
	.init = udplite4_proc_init_net,
	.exit = udplite4_proc_exit_net,
};
}  // namespace

extern "C" {
int udp_proc_register(net *net, udp_seq_afinfo *afinfo)
{
	// The entry keeps the afinfo pointer for udp_seq_open to read, so afinfo must outlive the
	// entry.
	return proc_create_data(afinfo->name, 0444, net->proc_net, afinfo->seq_fops, afinfo) ? 0 : -ENOMEM;
}
EXPORT_SYMBOL(udp_proc_register);

void udp_proc_unregister(net *net, udp_seq_afinfo *afinfo) { proc_net_remove(net, afinfo->name); }
EXPORT_SYMBOL(udp_proc_unregister);

int udp4_proc_init(void) { return register_pernet_subsys(&udp4_net_ops); }
void udp4_proc_exit(void) { unregister_pernet_subsys(&udp4_net_ops); }
}

int udplite4_proc_init(void) { return register_pernet_subsys(&udplite4_net_ops); }
