// /proc/net/tcp6: the TCP tables' walk over the family's listeners with their open requests,
// established and TIME_WAIT sockets, one line each, addresses as four words in memory order.
#include <quorv/byteorder.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/seq_file.h>
#include <quorv/tcp.h>
#include <quorv/tcp_seq.h>
#include <quorv/times.h>

namespace {

// Formats one text line per TCP socket for the seq_file walk, which hands tcp6_seq_show an element
// and keeps its kind in the iterator state. That state picks one of three printers, since
// requests, full sockets and TIME_WAIT sockets are different structures. The printers share the
// leading columns, so a change to one column has to be made in all three and in the header line.
int refs(const atomic_t *a) { return __atomic_load_n(&a->counter, __ATOMIC_RELAXED); }

#define ADDR6 "%08X%08X%08X%08X:%04X"
// Names its argument four times, so pass an expression without side effects. The words are not
// byte-swapped: on a little-endian machine the loopback address ends in 01000000.
#define WORDS(a) (a)->s6_addr32[0], (a)->s6_addr32[1], (a)->s6_addr32[2], (a)->s6_addr32[3]

void get_openreq6(seq_file *seq, request_sock *req, int i, int uid)
{
	const inet6_request_sock *treq = inet6_rsk(req);
	// The signed difference stays right when jiffies wraps. A timer 5 ticks overdue gives -5,
	// which is shown as 0.
	long ttd = (long)(req->expires - jiffies);
	if (ttd < 0)
		ttd = 0;
	seq_printf(seq, "%4d: " ADDR6 " " ADDR6 " %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %p\n", i,
		   WORDS(&treq->loc_addr), ntohs(inet_rsk(req)->loc_port), WORDS(&treq->rmt_addr),
		   ntohs(inet_rsk(req)->rmt_port), TCP_SYN_RECV, 0, 0, 1, jiffies_to_clock_t(ttd), req->retrans, uid, 0,
		   0, 0, (void *)req);
}

void get_tcp6_sock(seq_file *seq, sock *sp, int i)
{
	const inet_sock *inet = inet_sk(sp);
	const tcp_sock *tp = tcp_sk(sp);
	const inet_connection_sock *icsk = inet_csk(sp);
	const ipv6_pinfo *np = inet6_sk(sp);
	unsigned long timer_expires;
	int timer_active = tcp_seq_timer(sp, &timer_expires);
	// A listener has no received bytes to report, so the column shows its accept backlog instead.
	int rx_queue = sp->sk_state == TCP_LISTEN ? sp->sk_ack_backlog : (int)(tp->rcv_nxt - tp->copied_seq);
	// The delayed-ACK column packs two values: quick 3 with pingpong 1 prints (3 << 1) | 1 = 7. A
	// threshold still at the infinite value prints as -1.
	seq_printf(seq,
		   "%4d: " ADDR6 " " ADDR6 " %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %p %lu %lu %u %u %d\n", i,
		   WORDS(&np->rcv_saddr), ntohs(inet->sport), WORDS(&np->daddr), ntohs(inet->dport), sp->sk_state,
		   tp->write_seq - tp->snd_una, rx_queue, timer_active,
		   jiffies_to_clock_t((long)(timer_expires - jiffies)), icsk->icsk_retransmits, sock_i_uid(sp),
		   icsk->icsk_probes_out, sock_i_ino(sp), refs(&sp->sk_refcnt), (void *)sp,
		   jiffies_to_clock_t(icsk->icsk_rto), jiffies_to_clock_t(icsk->icsk_ack.ato),
		   (icsk->icsk_ack.quick << 1) | icsk->icsk_ack.pingpong, tp->snd_cwnd,
		   tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH ? -1 : (int)tp->snd_ssthresh);
}

void get_timewait6_sock(seq_file *seq, inet_timewait_sock *tw, int i)
{
	const inet6_timewait_sock *tw6 = inet6_twsk((sock *)tw);
	long ttd = (long)(tw->tw_ttd - jiffies);
	if (ttd < 0)
		ttd = 0;
	// A TIME_WAIT socket has no queues, retransmits or owner here, so those columns are fixed
	// zeros that keep the layout aligned.
	seq_printf(seq, "%4d: " ADDR6 " " ADDR6 " %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %p\n", i,
		   WORDS(&tw6->tw_v6_rcv_saddr), ntohs(tw->tw_sport), WORDS(&tw6->tw_v6_daddr), ntohs(tw->tw_dport),
		   tw->tw_substate, 0, 0, 3, jiffies_to_clock_t(ttd), 0, 0, 0, 0, refs(&tw->tw_refcnt), (void *)tw);
}

int tcp6_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "  sl  local_address                         remote_address                        st tx_queue "
			      "rx_queue tr tm->when retrnsmt   uid  timeout inode\n");
		return 0;
	}
	auto *st = (tcp_iter_state *)seq->private_;
	// v has no type of its own; the casts hold only because st->state describes the element now
	// being shown.
	switch (st->state) {
	case TCP_SEQ_STATE_LISTENING:
	case TCP_SEQ_STATE_ESTABLISHED:
		get_tcp6_sock(seq, (sock *)v, st->num);
		break;
	case TCP_SEQ_STATE_OPENREQ:
		get_openreq6(seq, (request_sock *)v, st->num, st->uid);
		break;
	case TCP_SEQ_STATE_TIME_WAIT:
		get_timewait6_sock(seq, (inet_timewait_sock *)v, st->num);
		break;
	case TCP_SEQ_STATE_DONE:
		break;
	}
	return 0;
}

tcp_seq_afinfo tcp6_seq_afinfo = {
	.name = "tcp6",
	.family = AF_INET6,
	.seq_fops = {},
	.seq_ops = {.show = tcp6_seq_show},
};

}  // namespace

extern "C" {
int tcp6_proc_init(net *net) { return tcp_proc_register(net, &tcp6_seq_afinfo); }
void tcp6_proc_exit(net *net) { tcp_proc_unregister(net, &tcp6_seq_afinfo); }
}
