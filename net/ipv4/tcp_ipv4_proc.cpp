// /proc/net/tcp: the listening buckets (each listener followed by its open requests), then the
// established buckets (full sockets, then TIME_WAIT ones), one fixed-width line each.
#include <quorv/tcp.h>
#include <quorv/tcp_seq.h>

#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>
#include <quorv/times.h>

// The entry handed to the sequence file keeps its bucket locked (and its listener's SYN table,
// for a request) until the walk moves on or stops.

namespace {

// Full width of an output line, newline included; tcp4_seq_show pads to it.
constexpr int TMPSZ = TCP_SEQ_LINE;

tcp_iter_state *iter_state(seq_file *seq) { return (tcp_iter_state *)seq->private_; }

// Reads just the family and namespace, fields that TIME_WAIT entries share with full sockets, so
// the same test serves both established chains.
bool listed(const sock *sk, const tcp_iter_state *st) { return sk->sk_family == st->family && sock_net(sk) == st->p.net; }

// These chains end in a marked "nulls" value instead of a null pointer, so the end has to be
// tested with is_a_nulls before the node is turned into a socket.
sock *nulls_sock(hlist_nulls_node *node)
{
	return is_a_nulls(node) ? nullptr : container_of(node, sock, __sk_common.skc_nulls_node);
}

// The first listed socket from sk on, in the chain sk belongs to.
sock *listed_from(sock *sk, const tcp_iter_state *st)
{
	while (sk && !listed(sk, st))
		sk = nulls_sock(sk->sk_nulls_node.next);
	return sk;
}

// Returns with the lock of the found bucket held and its index in st->bucket, which is how
// tcp_seq_after and tcp_seq_stop know what to unlock. When no bucket has a match, it returns null
// with no lock held and the state set to DONE.
void *established_from_bucket(tcp_iter_state *st, unsigned int bucket)
{
	for (; bucket < tcp_hashinfo.ehash_size; bucket++) {
		inet_ehash_bucket *b = &tcp_hashinfo.ehash[bucket];
		// Peeking without the lock avoids locking the empty buckets; a socket added just after the
		// peek is simply not listed in this pass.
		if (hlist_nulls_empty(&b->chain) && hlist_nulls_empty(&b->twchain))
			continue;
		spin_lock_bh(inet_ehash_lockp(&tcp_hashinfo, bucket));
		st->bucket = (int)bucket;
		sock *sk = listed_from(nulls_sock(b->chain.first), st);
		if (sk) {
			st->state = TCP_SEQ_STATE_ESTABLISHED;
			return sk;
		}
		sk = listed_from(nulls_sock(b->twchain.first), st);
		if (sk) {
			st->state = TCP_SEQ_STATE_TIME_WAIT;
			return sk;
		}
		spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, bucket));
	}
	st->state = TCP_SEQ_STATE_DONE;
	return nullptr;
}

// The first listed listener from sk on in the current bucket, else in the buckets after it.
void *listener_from(tcp_iter_state *st, sock *sk)
{
	// Entered with the current listening bucket locked. The lock is dropped before the next
	// bucket's is taken, and after the last bucket the walk goes on to established bucket 0 with
	// no listening lock held.
	for (;;) {
		sk = listed_from(sk, st);
		if (sk)
			return sk;
		spin_unlock_bh(&tcp_hashinfo.listening_hash[st->bucket].lock);
		if (++st->bucket >= INET_LHTABLE_SIZE)
			return established_from_bucket(st, 0);
		inet_listen_hashbucket *ilb = &tcp_hashinfo.listening_hash[st->bucket];
		spin_lock_bh(&ilb->lock);
		sk = nulls_sock(ilb->head.first);
	}
}

// The first request of the listed family from req on, moving through the SYN table.
request_sock *request_from(tcp_iter_state *st, request_sock *req)
{
	// The caller must hold the listener's syn_wait_lock, as this reads its SYN table. st->sbucket
	// is the slot req came from, and a null req means that slot is used up, so the scan moves to
	// the next one.
	listen_sock *lopt = inet_csk(st->syn_wait_sk)->icsk_accept_queue.listen_opt;
	for (;;) {
		for (; req; req = req->dl_next)
			if (req->rsk_ops->family == st->family)
				return req;
		if (++st->sbucket >= (int)lopt->nr_table_entries)
			return nullptr;
		req = lopt->syn_table[st->sbucket];
	}
}

// After a listener: its open requests, then the next listener.
void *after_listener(tcp_iter_state *st, sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	// Taken inside the listening bucket's lock. If a request is returned, both locks stay held
	// until the walk leaves this listener or stops.
	read_lock_bh(&icsk->icsk_accept_queue.syn_wait_lock);
	if (reqsk_queue_len(&icsk->icsk_accept_queue)) {
		st->syn_wait_sk = sk;
		// The listener's uid is kept for the lines of its requests.
		st->uid = sock_i_uid(sk);
		st->sbucket = 0;
		request_sock *req = request_from(st, icsk->icsk_accept_queue.listen_opt->syn_table[0]);
		if (req) {
			st->state = TCP_SEQ_STATE_OPENREQ;
			return req;
		}
	}
	read_unlock_bh(&icsk->icsk_accept_queue.syn_wait_lock);
	return listener_from(st, nulls_sock(sk->sk_nulls_node.next));
}

void *tcp_seq_first(tcp_iter_state *st)
{
	st->state = TCP_SEQ_STATE_LISTENING;
	st->bucket = 0;
	st->num = 0;
	spin_lock_bh(&tcp_hashinfo.listening_hash[0].lock);
	return listener_from(st, nulls_sock(tcp_hashinfo.listening_hash[0].head.first));
}

void *tcp_seq_after(tcp_iter_state *st, void *v)
{
	// num is the index printed at the start of the line. It advances along with the walk, so a
	// restart that replays the steps arrives at the same number.
	++st->num;
	switch (st->state) {
	case TCP_SEQ_STATE_LISTENING:
		return after_listener(st, (sock *)v);
	case TCP_SEQ_STATE_OPENREQ: {
		request_sock *req = request_from(st, ((request_sock *)v)->dl_next);
		if (req)
			return req;
		// The requests of this listener are used up. Its bucket lock is still held, so its next
		// pointer can be followed once the SYN table is unlocked.
		sock *listener = st->syn_wait_sk;
		read_unlock_bh(&inet_csk(listener)->icsk_accept_queue.syn_wait_lock);
		st->state = TCP_SEQ_STATE_LISTENING;
		return listener_from(st, nulls_sock(listener->sk_nulls_node.next));
	}
	case TCP_SEQ_STATE_ESTABLISHED: {
		sock *sk = listed_from(nulls_sock(((sock *)v)->sk_nulls_node.next), st);
		if (sk)
			return sk;
		// The full sockets of this bucket are done; its TIME_WAIT chain comes next under the same
		// lock.
		sk = listed_from(nulls_sock(tcp_hashinfo.ehash[st->bucket].twchain.first), st);
		if (sk) {
			st->state = TCP_SEQ_STATE_TIME_WAIT;
			return sk;
		}
		break;
	}
	case TCP_SEQ_STATE_TIME_WAIT: {
		sock *sk = listed_from(nulls_sock(((sock *)v)->sk_nulls_node.next), st);
		if (sk)
			return sk;
		break;
	}
	default:
		return nullptr;
	}
	// Both chains are finished. The lock goes before the search starts at the following bucket,
	// since st->bucket is overwritten there.
	spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, (unsigned int)st->bucket));
	return established_from_bucket(st, (unsigned int)st->bucket + 1);
}

// Position 0 is the header line and takes no lock. Otherwise the walk is replayed from the first
// listener: position 3 means the first entry plus 2 steps, giving num 2. Entries that come or go
// between two reads can therefore shift what a position refers to.
void *tcp_seq_start(seq_file *seq, loff_t *pos)
{
	tcp_iter_state *st = iter_state(seq);
	st->state = TCP_SEQ_STATE_DONE;
	if (!*pos)
		return SEQ_START_TOKEN;
	void *v = tcp_seq_first(st);
	for (loff_t n = *pos - 1; v && n; n--)
		v = tcp_seq_after(st, v);
	return v;
}

void *tcp_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	tcp_iter_state *st = iter_state(seq);
	return v == SEQ_START_TOKEN ? tcp_seq_first(st) : tcp_seq_after(st, v);
}

void tcp_seq_stop(seq_file *seq, void *v)
{
	tcp_iter_state *st = iter_state(seq);
	// Neither the header nor the end of the walk holds a lock, so there is nothing to release.
	if (!v || v == SEQ_START_TOKEN)
		return;
	switch (st->state) {
	// A request holds two locks. The inner SYN table lock is released first, then the fall through
	// releases the listener's bucket.
	case TCP_SEQ_STATE_OPENREQ:
		read_unlock_bh(&inet_csk(st->syn_wait_sk)->icsk_accept_queue.syn_wait_lock);
		[[fallthrough]];
	case TCP_SEQ_STATE_LISTENING:
		spin_unlock_bh(&tcp_hashinfo.listening_hash[st->bucket].lock);
		break;
	case TCP_SEQ_STATE_ESTABLISHED:
	case TCP_SEQ_STATE_TIME_WAIT:
		spin_unlock_bh(inet_ehash_lockp(&tcp_hashinfo, (unsigned int)st->bucket));
		break;
	default:
		break;
	}
}

int tcp_seq_open(inode *inode, file *file)
{
	// The afinfo that tcp_proc_register attached to the proc entry supplies both the sequence
	// operations and the family to filter on.
	auto *afinfo = (tcp_seq_afinfo *)proc_inode_data(inode);
	int err = seq_open_net(inode, file, &afinfo->seq_ops, sizeof(tcp_iter_state));
	if (err < 0)
		return err;
	tcp_iter_state *st = iter_state((seq_file *)file->private_data);
	st->family = afinfo->family;
	return 0;
}

// A relaxed load is enough for a printed snapshot; it orders nothing else.
int refs(const atomic_t *a) { return __atomic_load_n(&a->counter, __ATOMIC_RELAXED); }

// An open request has no socket of its own, so the local port, the reference count and the uid
// come from the listener. The queue sizes are fixed at 0 and the timer code at 1.
void get_openreq4(sock *sk, request_sock *req, seq_file *f, int i, int uid, int *len)
{
	const inet_request_sock *ireq = inet_rsk(req);
	long ttd = (long)(req->expires - jiffies);
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %u %d %p%n", i, ireq->loc_addr,
		   ntohs(inet_sk(sk)->sport), ireq->rmt_addr, ntohs(ireq->rmt_port), TCP_SYN_RECV, 0, 0, 1,
		   jiffies_to_clock_t(ttd), req->retrans, uid, 0, 0, refs(&sk->sk_refcnt), (void *)req, len);
}

void get_tcp4_sock(sock *sk, seq_file *f, int i, int *len)
{
	const tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	const inet_sock *inet = inet_sk(sk);
	unsigned long timer_expires;
	int timer_active = tcp_seq_timer(sk, &timer_expires);
	// For a listener this column shows the accept backlog. Otherwise it is the received bytes not
	// yet copied to the user; the socket is not locked, so the two counters may be read out of
	// step, and a negative difference is shown as 0.
	int rx_queue = sk->sk_state == TCP_LISTEN ? sk->sk_ack_backlog : max((int)(tp->rcv_nxt - tp->copied_seq), 0);
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %lu %lu %u %u %d%n", i,
		   inet->rcv_saddr, ntohs(inet->sport), inet->daddr, ntohs(inet->dport), sk->sk_state,
		   tp->write_seq - tp->snd_una, rx_queue, timer_active, jiffies_to_clock_t((long)(timer_expires - jiffies)),
		   icsk->icsk_retransmits, sock_i_uid(sk), icsk->icsk_probes_out, sock_i_ino(sk), refs(&sk->sk_refcnt),
		   (void *)sk, jiffies_to_clock_t(icsk->icsk_rto), jiffies_to_clock_t(icsk->icsk_ack.ato),
		   (icsk->icsk_ack.quick << 1) | icsk->icsk_ack.pingpong, tp->snd_cwnd,
		   tp->snd_ssthresh >= 0x7fffffff ? -1 : (int)tp->snd_ssthresh, len);
}

void get_timewait4_sock(inet_timewait_sock *tw, seq_file *f, int i, int *len)
{
	// The signed difference copes with jiffies wrapping. A deadline already passed is shown as 0,
	// as a negative value would print as a huge hexadecimal number.
	long ttd = (long)(tw->tw_ttd - jiffies);
	if (ttd < 0)
		ttd = 0;
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %p%n", i, tw->tw_rcv_saddr,
		   ntohs(tw->tw_sport), tw->tw_daddr, ntohs(tw->tw_dport), tw->tw_substate, 0, 0, 3,
		   jiffies_to_clock_t(ttd), 0, 0, 0, 0, refs(&tw->tw_refcnt), (void *)tw, len);
}

int tcp4_seq_show(seq_file *seq, void *v)
{
	int len = 0;
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-*s\n", TMPSZ - 1,
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
			   "   uid  timeout inode");
		return 0;
	}
	tcp_iter_state *st = iter_state(seq);
	// The state tells what type v really is, so it has to match the entry last returned by the
	// walk before v is cast.
	switch (st->state) {
	case TCP_SEQ_STATE_LISTENING:
	case TCP_SEQ_STATE_ESTABLISHED:
		get_tcp4_sock((sock *)v, seq, st->num, &len);
		break;
	case TCP_SEQ_STATE_OPENREQ:
		get_openreq4(st->syn_wait_sk, (request_sock *)v, seq, st->num, st->uid, &len);
		break;
	case TCP_SEQ_STATE_TIME_WAIT:
		get_timewait4_sock((inet_timewait_sock *)v, seq, st->num, &len);
		break;
	case TCP_SEQ_STATE_DONE:
		break;
	}
	// len was filled by the %n at the end of the line's format. After 120 characters, TMPSZ - 121
	// spaces and a newline follow, making TMPSZ bytes.
	seq_printf(seq, "%*s\n", TMPSZ - 1 - len, "");
	return 0;
}

}  // namespace

extern "C" {

// Returns the timer code for the line: 1 for retransmit, 4 for zero window probe, 2 for sk_timer,
// 0 for none. A pending retransmit or probe hides sk_timer. expires is set in every case, so
// callers may use it without checking the code.
int tcp_seq_timer(const sock *sk, unsigned long *expires)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_pending == ICSK_TIME_RETRANS) {
		*expires = icsk->icsk_timeout;
		return 1;
	}
	if (icsk->icsk_pending == ICSK_TIME_PROBE0) {
		*expires = icsk->icsk_timeout;
		return 4;
	}
	if (timer_pending(&sk->sk_timer)) {
		*expires = sk->sk_timer.expires;
		return 2;
	}
	*expires = jiffies;
	return 0;
}

// The operations are filled in before the entry is created, because it can be opened from that
// moment on. The entry keeps a pointer to afinfo, which therefore has to outlive it.
int tcp_proc_register(net *net, tcp_seq_afinfo *afinfo)
{
	afinfo->seq_fops.open = tcp_seq_open;
	afinfo->seq_fops.read = seq_read;
	afinfo->seq_fops.llseek = seq_lseek;
	afinfo->seq_fops.release = seq_release_net;
	afinfo->seq_ops.start = tcp_seq_start;
	afinfo->seq_ops.next = tcp_seq_next;
	afinfo->seq_ops.stop = tcp_seq_stop;
	return proc_create_data(afinfo->name, 0444, net->proc_net, &afinfo->seq_fops, afinfo) ? 0 : -ENOMEM;
}

void tcp_proc_unregister(net *net, tcp_seq_afinfo *afinfo) { proc_net_remove(net, afinfo->name); }

// Just the name, family and show function are given here; tcp_proc_register adds the rest. The
// structure is shared by all network namespaces, and each registration writes the same values into
// it.
tcp_seq_afinfo tcp4_seq_afinfo = {
	.name = "tcp",
	.family = AF_INET,
	.seq_fops = {},
	.seq_ops = {.show = tcp4_seq_show},
};
}

namespace {
int tcp4_proc_init_net(net *net) { return tcp_proc_register(net, &tcp4_seq_afinfo); }
void tcp4_proc_exit_net(net *net) { tcp_proc_unregister(net, &tcp4_seq_afinfo); }
// Run for each network namespace as it comes and goes, so each one gets its own "tcp" entry.
pernet_operations tcp4_net_ops = {
	.init = tcp4_proc_init_net,
	.exit = tcp4_proc_exit_net,
};
}  // namespace

extern "C" {
int tcp4_proc_init(void) { return register_pernet_subsys(&tcp4_net_ops); }
void tcp4_proc_exit(void) { unregister_pernet_subsys(&tcp4_net_ops); }
}

