// TCP socket operations, the side programs see: sending with segment sizing and send-memory
// waits charged to the beancounter, receiving with the prequeue and urgent data, poll, the
// queue ioctls, close, shutdown and disconnect with the orphan limits, state changes and
// memory pressure, and TCP's boot-time sizes. The MD5 signing pool is in tcp_md5_pool.cpp.
#include <asm/checksum.h>
#include <quorv/beancounter.h>
#include <quorv/byteorder.h>
#include <quorv/cpumask.h>
#include <quorv/dmaengine.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/mmzone.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/splice.h>
#include <quorv/sprintf.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_sock.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/gfp.h>
#include <quorv/socket_iovec.h>
#include <quorv/mm.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <asm/system.h>
#include <quorv/netdevice.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/sockios.h>
#include <quorv/string.h>
#include <quorv/ipv6_sock.h>
#include <quorv/tcp.h>
#include <quorv/uaccess.h>
#include <quorv/ub_net.h>
#include <quorv/ub_tcp.h>
#include <quorv/ve.h>

// Moves data between user memory and a socket's queues, and turns close, shutdown and disconnect
// into TCP state changes. A send fills the tail of the write queue by copying or by linking pages,
// books the bytes in tcp_send_account, goes through tcp_send_wait when space or memory is short,
// and ends in tcp_send_finish, which pushes and drops the socket lock. A receive walks the receive
// queue from copied_seq, sleeps in tcp_recv_wait when nothing is there, and closes with
// tcp_cleanup_rbuf so that ACKs and the window follow what was read. The two sides share the
// socket lock and the memory charges, which must rise and fall by the same amounts. tcp_init
// builds the hash tables and limits the rest relies on, so it has to run first.
static_assert(sizeof(tcp_info) == 104);

namespace {

// Turns a state number into a mask, so that membership in a set of states is one AND with 1 <<
// sk_state: states 1 and 8 together give 0x102.
constexpr int bit(int state) { return 1 << state; }
// A threshold no congestion window reaches, so a socket reused after tcp_disconnect begins in slow
// start again.
constexpr u32 INFINITE_SSTHRESH = 0x7fffffff;

// Lies above the four state bits, so one byte of new_state carries both the next state and the
// request for a FIN; tcp_close_state takes the two apart.
constexpr unsigned char TCP_ACTION_FIN = 1 << 7;
constexpr unsigned char TCP_STATE_MASK = 0xf;

// What closing does from each state: the next state and whether a FIN goes out.
constexpr unsigned char new_state[16] = {
	TCP_CLOSE,                        // 0: not a state
	TCP_FIN_WAIT1 | TCP_ACTION_FIN,   // ESTABLISHED
	TCP_CLOSE,                        // SYN_SENT
	TCP_FIN_WAIT1 | TCP_ACTION_FIN,   // SYN_RECV
	TCP_FIN_WAIT1,                    // FIN_WAIT1
	TCP_FIN_WAIT2,                    // FIN_WAIT2
	TCP_CLOSE,                        // TIME_WAIT
	TCP_CLOSE,                        // CLOSE
	TCP_LAST_ACK | TCP_ACTION_FIN,    // CLOSE_WAIT
	TCP_LAST_ACK,                     // LAST_ACK
	TCP_CLOSE,                        // LISTEN
	TCP_CLOSING,                      // CLOSING
	0, 0, 0, 0,
};

// Write-queue and receive-window helpers this file shares with no other.
void write_queue_append(sock *sk, sk_buff *skb)
{
	__skb_queue_tail(&sk->sk_write_queue, skb);
	// Without a send head everything queued was already sent, so the new buffer becomes the first
	// to transmit. With a head set, older unsent buffers must go before it and the head stays.
	if (!sk->sk_send_head) {
		sk->sk_send_head = skb;
		if (!tcp_sk(sk)->highest_sack)
			tcp_sk(sk)->highest_sack = skb;
	}
}

void write_queue_unlink(sock *sk, sk_buff *skb)
{
	__skb_unlink(skb, &sk->sk_write_queue);
	if (sk->sk_send_head == skb)
		sk->sk_send_head = nullptr;
}

// The window still open to the peer: the right edge last advertised less what has arrived. With
// rcv_wup 1000, rcv_wnd 5000 and rcv_nxt 4000 it is 2000. Data past the edge makes the signed
// difference negative, which counts as 0.
u32 receive_window_now(const tcp_sock *tp)
{
	s32 win = (s32)(tp->rcv_wup + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : (u32)win;
}

// Header prediction again once nothing unusual is pending.
void fast_path_recheck(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	// pred_flags is the header word an ordinary ACK segment should carry: the header length in
	// bytes shifted by 26 lands as a word count in the top four bits (20 gives 0x50000000), then
	// the ACK bit, then the peer's window scaled down. Out-of-order data, a closed window, a full
	// receive buffer or urgent data each need the slow path, so the word is left alone then.
	if (skb_queue_empty(&tp->out_of_order_queue) && tp->rcv_wnd &&
	    __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) < sk->sk_rcvbuf && !tp->urg_data)
		tp->pred_flags = htonl((u32)(tp->tcp_header_len << 26) | 0x00100000u |
				       (tp->snd_wnd >> tp->rx_opt.snd_wscale));
}

// The segmentation type shifted by 16 lines up with the route's feature bits, and each bit it
// needs must be there. A type of 0 is refused explicitly, since an empty mask would pass the
// comparison.
bool route_can_gso(const sock *sk)
{
	int feature = sk->sk_gso_type << 16;
	return feature && (sk->sk_route_caps & feature) == feature;
}

// True when off in pg starts exactly where the last fragment ends, so new bytes can lengthen that
// fragment instead of using another slot. A fragment at offset 100 of size 400 is continued by
// offset 500 of the same page and by nothing else.
bool frag_continues(const sk_buff *skb, int i, const page *pg, int off)
{
	if (!i)
		return false;
	const skb_frag_t *frag = &skb_shinfo(skb)->frags[i - 1];
	return pg == frag->page && (u32)off == frag->page_offset + frag->size;
}

// Fills slot i and makes it the last one by setting the count to i + 1, so i must be the next free
// slot. It takes no page reference; the callers settle who owns one.
void frag_set(sk_buff *skb, int i, page *pg, int off, int size)
{
	skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
	frag->page = pg;
	frag->page_offset = (u32)off;
	frag->size = (u32)size;
	skb_shinfo(skb)->nr_frags = (unsigned short)(i + 1);
}

// One page less the header room and the buffer's shared trailer.
constexpr int PAGE_HEAD_BREAK = (int)PAGE_SIZE - MAX_TCP_HEADER - (int)((sizeof(skb_shared_info) + 31) & ~31u);

void push_pending(sock *sk)
{
	if (tcp_send_head(sk))
		__tcp_push_pending_frames(sk, tcp_current_mss(sk), tcp_sk(sk)->nonagle);
}

// How long an orphan waits in FIN_WAIT2: its own linger or the setting, at least 3.5 RTOs.
int fin_timeout_of(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	int fin_timeout = tp->linger2 ? tp->linger2 : sysctl_tcp_fin_timeout;
	const int rto = (int)inet_csk(sk)->icsk_rto;
	// Four RTOs less half an RTO in integer arithmetic: an RTO of 200 ticks gives 800 - 100 = 700,
	// and a shorter timeout is raised to that.
	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

// Moves the socket to its state after a close and returns non-zero when the caller has to send a
// FIN. ESTABLISHED becomes FIN_WAIT1 with a FIN; a second call in FIN_WAIT1 keeps the state and
// asks for none, so a shutdown followed by a close sends one FIN.
int tcp_close_state(sock *sk)
{
	int next = new_state[sk->sk_state];
	tcp_set_state(sk, next & TCP_STATE_MASK);
	return next & TCP_ACTION_FIN;
}

// The beancounter charge of a segment buffer holding payload bytes after the header room.
unsigned long tcp_skb_charge(unsigned int payload) { return skb_charge_size_const(payload + MAX_TCP_HEADER); }

u32 tcp_clock(void) { return tcp_time_stamp; }

int ve_id_of_current(void)
{
	ve_struct *ve = get_exec_env();
	return ve ? (int)ve->veid : 0;
}

// True once more than half of the largest window seen from the peer was written since the last
// push mark: for a max_window of 65536, beyond 32768 bytes. It keeps a long send from piling up
// data without a PSH.
bool forced_push(const tcp_sock *tp) { return after(tp->write_seq, tp->pushed_seq + (tp->max_window >> 1)); }

void tcp_mark_push(tcp_sock *tp, sk_buff *skb)
{
	TCP_SKB_CB(skb)->flags |= TCPHDR_PSH;
	tp->pushed_seq = tp->write_seq;
}

// Queues a new, empty buffer at the end of the stream. Its sequence range starts and ends at
// write_seq; tcp_send_account moves both as bytes are added, so write_seq stays equal to the
// end_seq of the tail.
void skb_entail(sock *sk, sk_buff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_skb_cb *tcb = TCP_SKB_CB(skb);
	skb->csum = 0;
	tcb->seq = tcb->end_seq = tp->write_seq;
	tcb->flags = TCPHDR_ACK;
	tcb->sacked = 0;
	skb->nohdr = 1;
	// The low half counts references to the whole data, the high half those to the payload alone.
	// One in each, together with nohdr, says the queued buffer lays no claim to the header room,
	// so a clone may write headers there. A plain store is enough because the buffer is new and
	// nobody else holds it.
	__atomic_store_n(&skb_shinfo(skb)->dataref.counter, (1 << SKB_DATAREF_SHIFT) + 1, __ATOMIC_RELAXED);
	write_queue_append(sk, skb);
	// What counts is truesize, which includes the buffer's overhead, not the payload. Later page
	// appends raise truesize, sk_wmem_queued and the charge by equal amounts, so freeing the
	// buffer gives back what was taken.
	sk->sk_wmem_queued += skb->truesize;
	sk_mem_charge(sk, skb->truesize);
	// The push override was meant for data already queued. A new segment is subject to Nagle
	// again, so the bit is dropped here.
	if (tp->nonagle & TCP_NAGLE_PUSH)
		tp->nonagle &= ~TCP_NAGLE_PUSH;
}

// The urgent pointer is set to the end of all data written, so this must run after write_seq has
// moved past the bytes of the MSG_OOB send.
void tcp_mark_urg(tcp_sock *tp, int flags)
{
	if (flags & MSG_OOB)
		tp->snd_up = tp->write_seq;
}

void tcp_push(sock *sk, int flags, int mss_now, int nonagle)
{
	if (!tcp_send_head(sk))
		return;
	tcp_sock *tp = tcp_sk(sk);
	sk_buff *skb = tcp_write_queue_tail(sk);
	// With MSG_MORE the last segment gets no PSH and goes out under the cork rule, so a partial
	// segment can wait for the next send. An overdue push marks it regardless.
	if (!(flags & MSG_MORE) || forced_push(tp))
		tcp_mark_push(tp, skb);
	tcp_mark_urg(tp, flags);
	__tcp_push_pending_frames(sk, mss_now, (flags & MSG_MORE) ? TCP_NAGLE_CORK : nonagle);
}

// Returns how many bytes one buffer should gather. Without segmentation on the route that is one
// mss; with it, a whole number of segments that fits the device's limit less the headers and is
// bounded by half the peer's window.
u32 tcp_xmit_size_goal(sock *sk, u32 mss_now, int large_allowed)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 goal = mss_now;
	if (large_allowed && route_can_gso(sk)) {
		inet_connection_sock *icsk = inet_csk(sk);
		goal = (u32)tcp_bound_to_half_wnd(tp, (int)(sk->sk_gso_max_size - 1 - icsk->icsk_af_ops->net_header_len -
							   icsk->icsk_ext_hdr_len - tp->tcp_header_len));
		// The segment count of the last call saves a division while it still fits. With an mss of
		// 1000 and a stored count of 40, a goal of 40500 lies between 40000 and 41000, so 40000 is
		// used; a goal of 41200 would store 41 instead.
		u32 old = tp->xmit_size_goal_segs * mss_now;
		if (old <= goal && old + mss_now > goal) {
			goal = old;
		} else {
			tp->xmit_size_goal_segs = (u16)(goal / mss_now);
			goal = tp->xmit_size_goal_segs * mss_now;
		}
	}
	// A limit below one segment rounds down to zero segments above, so one mss is the floor.
	return max(goal, mss_now);
}

// Fetches the segment size and the gathering goal as a pair. They must be refreshed together after
// each wait, since the route or the peer's window can change while the lock is released. MSG_OOB
// data is not gathered beyond one segment.
int tcp_send_mss(sock *sk, int *size_goal, int flags)
{
	int mss_now = (int)tcp_current_mss(sk);
	*size_goal = (int)tcp_xmit_size_goal(sk, (u32)mss_now, !(flags & MSG_OOB));
	return mss_now;
}

// The tails of a send, shared by tcp_sendmsg and tcp_sendpage.

// copy bytes were added to skb (the first of the call when first): account them and, once
// the segment reached goal, push it (or everything, when a push is long overdue).
void tcp_send_account(sock *sk, sk_buff *skb, int copy, bool first, bool last, int goal, int flags,
		      int mss_now)
{
	tcp_sock *tp = tcp_sk(sk);
	// The first bytes of a send may join a tail that an earlier send marked for pushing. More data
	// follows now, so the mark goes and the push at the end of this send decides again.
	if (first)
		TCP_SKB_CB(skb)->flags &= ~TCPHDR_PSH;
	tp->write_seq += (u32)copy;
	TCP_SKB_CB(skb)->end_seq += (u32)copy;
	// A segment count worked out for the old length no longer holds once bytes were added.
	skb_shinfo(skb)->gso_segs = 0;
	// The last piece is left to tcp_send_finish, which pushes with the caller's flags. A segment
	// below its goal stays open so that the next piece can fill it.
	if (last || (int)skb->len < goal || (flags & MSG_OOB))
		return;
	if (forced_push(tp)) {
		tcp_mark_push(tp, skb);
		__tcp_push_pending_frames(sk, (unsigned int)mss_now, TCP_NAGLE_PUSH);
	} else if (skb == tcp_send_head(sk)) {
		// A full segment is sent alone when it is the first unsent one. With older unsent segments
		// ahead of it, it stays queued behind them.
		tcp_push_one(sk, (unsigned int)mss_now);
	}
}

// Why a send waits: send buffer full, memory refused after the write reserve was taken, or
// the write reserve itself refused (its charge then stays outstanding for the wait).
enum send_wait { WAIT_SNDBUF, WAIT_MEMORY, WAIT_UBSPACE };

// Pushes what was copied and waits for room: 0 with mss and goal fresh, or the wait's error.
int tcp_send_wait(sock *sk, send_wait why, unsigned long chargesize, int flags, int copied, long *timeo,
		  int *mss_now, int *size_goal)
{
	if (why == WAIT_SNDBUF)
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
	// A write reserve taken for a segment that could not be built goes back before sleeping, or it
	// would stay charged with nothing to show for it. After WAIT_UBSPACE no reserve was obtained,
	// so the size is kept and tells the wait how much room is needed. A failed page append comes
	// with 0 and returns nothing.
	if (why != WAIT_UBSPACE) {
		if (chargesize)
			ub_sock_ret_wreserv(sk, UB_TCPSNDBUF, chargesize, tcp_skb_charge(tcp_sk(sk)->mss_cache));
		chargesize = 0;
	}
	// Data already copied has to leave before the sleep, because the acknowledgements for it are
	// what free room. MSG_MORE is masked out for that reason: a partial segment held back here
	// could leave the sender waiting for itself.
	if (copied)
		tcp_push(sk, flags & ~MSG_MORE, *mss_now, TCP_NAGLE_PUSH);
	int err = __sk_stream_wait_memory(sk, timeo, chargesize);
	if (!err)
		*mss_now = tcp_send_mss(sk, size_goal, flags);
	return err;
}

// Ends a send: what was copied is pushed and counted; with nothing copied, err (if any) goes
// through the stream error mapping.
int tcp_send_finish(sock *sk, int flags, int copied, int mss_now, int err)
{
	// Bytes already queued will be transmitted, so a send that copied some reports that count even
	// when it then failed. The error is returned only when nothing was copied.
	if (copied)
		tcp_push(sk, flags, mss_now, tcp_sk(sk)->nonagle);
	else if (err)
		copied = sk_stream_error(sk, flags, err);
	release_sock(sk);
	return copied;
}

// Linear room of a new segment: none when the route gathers pages and segments them itself.
int select_size(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	int tmp = (int)tp->mss_cache;
	if (sk->sk_route_caps & NETIF_F_SG) {
		if (route_can_gso(sk)) {
			// Zero linear room leaves skb_tailroom at 0, which makes tcp_sendmsg put the payload
			// in page fragments.
			tmp = 0;
		} else {
			// A segment too big for the linear part of one page has its head cut at the page
			// break, provided the remainder fits in the other page fragments. This avoids a
			// multi-page linear allocation for a large mss.
			int pgbreak = PAGE_HEAD_BREAK;
			if (tmp >= pgbreak && tmp <= pgbreak + (MAX_SKB_FRAGS - 1) * (int)PAGE_SIZE)
				tmp = pgbreak;
		}
	}
	return tmp;
}

// Copies first and books afterwards, so a fault leaves the lengths, the truesize and the charges
// as they were.
int tcp_copy_to_page(sock *sk, char __user *from, sk_buff *skb, page *pg, int off, int copy)
{
	if (copy_from_user((char *)page_address(pg) + off, from, (unsigned long)copy))
		return -EFAULT;
	skb->len += (unsigned int)copy;
	skb->data_len += (unsigned int)copy;
	skb->truesize += (unsigned int)copy;
	sk->sk_wmem_queued += copy;
	sk_mem_charge(sk, copy);
	// Without checksum offload the sum of the new bytes is folded in at their offset in the
	// segment. The offset matters because a block that starts at an odd position contributes with
	// its bytes swapped. skb->len already includes the copy, hence the subtraction.
	if (skb->ip_summed == CHECKSUM_NONE)
		skb->csum = csum_block_add(skb->csum, csum_partial((char *)page_address(pg) + off, copy, 0),
					   (int)(skb->len - (unsigned int)copy));
	return 0;
}

// Copies into the linear tail room, which the caller has checked to hold copy bytes. skb_put
// claims the space before the copy, so a fault has to give it back.
int tcp_add_data(sk_buff *skb, char __user *from, int copy)
{
	int off = (int)skb->len;
	unsigned char *to = skb_put(skb, (unsigned int)copy);
	if (!copy_from_user(to, from, (unsigned long)copy)) {
		if (skb->ip_summed == CHECKSUM_NONE)
			skb->csum = csum_block_add(skb->csum, csum_partial(to, copy, 0), off);
		return 0;
	}
	// Trim back what the fault left half copied.
	skb->tail -= copy;
	skb->len -= (unsigned int)copy;
	return -EFAULT;
}

bool sk_stream_memory_free(const sock *sk) { return sk->sk_wmem_queued < sk->sk_sndbuf; }

int sk_stream_wspace(const sock *sk) { return sk->sk_sndbuf - sk->sk_wmem_queued; }

// Half of what is queued. tcp_poll reports a socket writable when the free space is at least this,
// which means the queue fills no more than two thirds of the buffer: with sk_sndbuf at 90000, up
// to 60000 queued. The gap keeps a writer from being woken for each small piece freed.
int sk_stream_min_wspace(const sock *sk) { return sk->sk_wmem_queued >> 1; }

// Under memory shortage the send limit drops to half of what is queued, so the socket stops taking
// more until its queue has drained. SOCK_MIN_SNDBUF is the floor, and a size fixed by the user is
// left alone.
void sk_stream_moderate_sndbuf(sock *sk)
{
	if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK)) {
		sk->sk_sndbuf = min(sk->sk_sndbuf, sk->sk_wmem_queued >> 1);
		sk->sk_sndbuf = max(sk->sk_sndbuf, SOCK_MIN_SNDBUF);
	}
}

// A failed allocation also announces memory pressure and shrinks the send limit, so the retry
// after the wait meets a lower demand.
page *sk_stream_alloc_page(sock *sk)
{
	page *pg = alloc_pages(sk->sk_allocation, 0);
	if (!pg) {
		sk->sk_prot->enter_memory_pressure(sk);
		sk_stream_moderate_sndbuf(sk);
	}
	return pg;
}

// What an append to a segment's pages asks of the send: done (0), a new segment, a wait for
// memory, or an error.
enum { SEND_NEW_SEGMENT = 1, SEND_WAIT_MEMORY = 2 };

// Appends up to *copy bytes to the segment's last page fragment (the socket's send page) or a
// new page: *copy is cut to what the page holds. The page stays cached for the next send
// while it has room, its charge going with the segments once it is full.
int tcp_send_to_page(sock *sk, sk_buff *skb, char __user *from, int *copy)
{
	bool merge = false;
	int i = skb_shinfo(skb)->nr_frags;
	page *pg = sk->sk_sndmsg_page;
	int off = (int)sk->sk_sndmsg_off;
	// Merging needs the cached page and offset to follow the last fragment directly. A full page
	// cannot grow, even if it does follow, and is replaced below.
	if (frag_continues(skb, i, pg, off) && off != (int)PAGE_SIZE) {
		merge = true;
	} else if (i == MAX_SKB_FRAGS || (!i && !(sk->sk_route_caps & NETIF_F_SG))) {
		// Either the fragment slots are used up, or the route cannot gather and the linear room is
		// gone. The segment is complete as it is, so it is marked for pushing and the caller opens
		// another.
		tcp_mark_push(tcp_sk(sk), skb);
		return SEND_NEW_SEGMENT;
	} else if (pg) {
		if (off == (int)PAGE_SIZE) {
			// The cached page is full: its charge stays with the segments.
			put_page(pg);
			ub_sock_tcp_detachpage(sk);
			sk->sk_sndmsg_page = pg = nullptr;
			off = 0;
		}
	} else {
		off = 0;
	}
	if (*copy > (int)PAGE_SIZE - off)
		*copy = (int)PAGE_SIZE - off;
	if (!sk_wmem_schedule(sk, *copy))
		return SEND_WAIT_MEMORY;
	auto make_page = [sk] { return sk_stream_alloc_page(sk); };
	if (!pg && ub_sock_tcp_reserve_copy(sk, &pg, make_page))
		return SEND_WAIT_MEMORY;
	int err = tcp_copy_to_page(sk, from, skb, pg, off, *copy);
	if (err) {
		// Keep the page (and its charge) cached for the next send.
		if (!sk->sk_sndmsg_page) {
			sk->sk_sndmsg_page = pg;
			sk->sk_sndmsg_off = 0;
		}
		return err;
	}
	// An extended fragment already holds its reference to the page, so only its size grows.
	if (merge) {
		skb_shinfo(skb)->frags[i - 1].size += (u32)*copy;
	} else {
		frag_set(skb, i, pg, off, *copy);
		// The new fragment and the socket's cache each need a reference of their own. A page from
		// the cache gets one more for the fragment. A new page with room left gets a second so it
		// can be cached. A new page filled in one go is not cached: the fragment keeps the
		// allocation's reference and the page's charge is detached from the socket.
		if (sk->sk_sndmsg_page) {
			get_page(pg);
		} else if (off + *copy < (int)PAGE_SIZE) {
			get_page(pg);
			sk->sk_sndmsg_page = pg;
		} else {
			ub_sock_tcp_detachpage(sk);
		}
	}
	sk->sk_sndmsg_off = (u32)(off + *copy);
	return 0;
}

// A buffer a DMA channel is still copying from waits on the socket until the copy is done.
void sk_eat_skb(sock *sk, sk_buff *skb, bool copied_early = false)
{
	__skb_unlink(skb, &sk->sk_receive_queue);
	if (copied_early)
		__skb_queue_tail(&sk->sk_async_wait_queue, skb);
	else
		__kfree_skb(skb);
}

// Pins the reader's pages when a DMA channel may copy into them: a large read that the queue
// cannot satisfy yet.
void tcp_dma_pin_reader(sock *sk, msghdr *msg, int len, int target, u32 seq, int flags)
{
	tcp_sock *tp = tcp_sk(sk);
	tp->ucopy.dma_chan = nullptr;
	sk_buff *tail = skb_peek_tail(&sk->sk_receive_queue);
	// Bytes queued from the read position to the end of the last buffer; an empty queue counts as
	// 0. Pinning pays when the read will have to wait for more, so a target already met skips it.
	int available = tail ? (int)(TCP_SKB_CB(tail)->seq + tail->len - seq) : 0;
	if (available < target && len > sysctl_tcp_dma_copybreak && !(flags & MSG_PEEK) && !sysctl_tcp_low_latency &&
	    dma_find_channel(DMA_MEMCPY))
		tp->ucopy.pinned_list = dma_pin_iovec_pages(msg->msg_iov, (size_t)len);
}

// Waits for the reader's DMA copies, freeing the buffers they came from, and unpins its pages.
void tcp_dma_finish_reader(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	if (dma_chan *chan = tp->ucopy.dma_chan) {
		dma_cookie_t done, used;
		chan->device->device_issue_pending(chan);
		while (chan->device->device_is_tx_complete(chan, tp->ucopy.dma_cookie, &done, &used) ==
		       DMA_IN_PROGRESS) {
			sk_buff *skb;
			while ((skb = skb_peek(&sk->sk_async_wait_queue)) &&
			       dma_async_is_complete(skb->dma_cookie, done, used) == DMA_SUCCESS) {
				__skb_unlink(skb, &sk->sk_async_wait_queue);
				kfree_skb(skb);
			}
		}
		// The loop ends when the reader's last cookie is no longer in progress. Earlier copies on
		// the channel are then finished as well, so the remaining buffers are freed without asking
		// for each.
		__skb_queue_purge(&sk->sk_async_wait_queue);
		tp->ucopy.dma_chan = nullptr;
	}
	// Unpinning comes after the wait, because until the copies are done the engine may still write
	// to these pages.
	if (tp->ucopy.pinned_list) {
		dma_unpin_iovec_pages((dma_pinned_list *)tp->ucopy.pinned_list);
		tp->ucopy.pinned_list = nullptr;
	}
}

// Reads the single urgent byte outside the stream. urg_data holds the byte in its low eight bits
// and the TCP_URG_ state bits above them. With inline urgent data, no urgent data or a byte
// already taken there is nothing to fetch, and the call fails with -EINVAL.
int tcp_recv_urg(sock *sk, msghdr *msg, int len, int flags)
{
	tcp_sock *tp = tcp_sk(sk);
	if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_data || (tp->urg_data & TCP_URG_READ))
		return -EINVAL;
	if (sk->sk_state == TCP_CLOSE && !sock_flag(sk, SOCK_DONE))
		return -ENOTCONN;
	if (tp->urg_data & TCP_URG_VALID) {
		int err = 0;
		char c = (char)tp->urg_data;
		// A peek leaves the byte valid. A real read replaces it with the read mark, so a second
		// urgent read is refused while the normal read path can still find the mark's position.
		if (!(flags & MSG_PEEK))
			tp->urg_data = TCP_URG_READ;
		msg->msg_flags |= MSG_OOB;
		if (len > 0) {
			if (!(flags & MSG_TRUNC))
				err = memcpy_toiovec(msg->msg_iov, (unsigned char *)&c, 1);
			len = 1;
		} else {
			msg->msg_flags |= MSG_TRUNC;
		}
		return err ? -EFAULT : len;
	}
	if (sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN))
		return 0;
	// The urgent byte has not come yet: never block for it.
	return -EAGAIN;
}

bool tcp_fin_of(const sk_buff *skb) { return tcp_hdr(skb)->fin; }
bool tcp_syn_of(const sk_buff *skb) { return tcp_hdr(skb)->syn; }

// Seconds of a deferred accept as a count of SYN-ACK retransmissions (3 s doubling to 120 s).
u8 secs_to_retrans(int seconds, int timeout, int rto_max)
{
	u8 res = 0;
	if (seconds > 0) {
		// Counts how many timeouts must pass before the requested time is covered. With 3 and 120,
		// a request of 10 seconds adds up 3, 9 and 21 and returns 3. Zero or less gives 0, and the
		// count stops at 255 to fit the u8.
		int period = timeout;
		res = 1;
		while (seconds > period && res < 255) {
			res++;
			timeout <<= 1;
			if (timeout > rto_max)
				timeout = rto_max;
			period += timeout;
		}
	}
	return res;
}

// The reverse of secs_to_retrans: it sums the same doubling, capped series. A count of 3 gives 3 +
// 6 + 12 = 21, so a value set as 10 seconds reads back as 21.
int retrans_to_secs(u8 retrans, int timeout, int rto_max)
{
	int period = 0;
	if (retrans > 0) {
		period = timeout;
		while (--retrans) {
			timeout <<= 1;
			if (timeout > rto_max)
				timeout = rto_max;
			period += timeout;
		}
	}
	return period;
}

int do_tcp_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	int val;
	int err = 0;

	// Options that are not plain integers first.
	if (optname == TCP_CONGESTION) {
		char name[TCP_CA_NAME_MAX];
		if (optlen < 1)
			return -EINVAL;
		long n = strncpy_from_user(name, optval, (long)min(TCP_CA_NAME_MAX - 1, (int)optlen));
		if (n < 0)
			return -EFAULT;
		name[n] = 0;
		lock_sock(sk);
		err = tcp_set_congestion_control(sk, name);
		release_sock(sk);
		return err;
	}
	if (optlen < sizeof(int))
		return -EINVAL;
	if (get_user(val, (int __user *)optval))
		return -EFAULT;

	lock_sock(sk);
	switch (optname) {
	case TCP_MAXSEG:
		if (val < TCP_MIN_MSS || val > (int)MAX_TCP_WINDOW)
			err = -EINVAL;
		else
			tp->rx_opt.user_mss = (u16)val;
		break;
	case TCP_NODELAY:
		if (val) {
			// Pending frames go out now, whatever Nagle held back.
			tp->nonagle |= TCP_NAGLE_OFF | TCP_NAGLE_PUSH;
			push_pending(sk);
		} else {
			tp->nonagle &= ~TCP_NAGLE_OFF;
		}
		break;
	case TCP_CORK:
		if (val) {
			tp->nonagle |= TCP_NAGLE_CORK;
		} else {
			tp->nonagle &= ~TCP_NAGLE_CORK;
			// Removing the cork releases the held partial frame. When TCP_NODELAY is also on, the
			// push override makes it leave at once; otherwise Nagle's rule still applies in
			// push_pending.
			if (tp->nonagle & TCP_NAGLE_OFF)
				tp->nonagle |= TCP_NAGLE_PUSH;
			push_pending(sk);
		}
		break;
	case TCP_KEEPIDLE:
		if (val < 1 || val > MAX_TCP_KEEPIDLE) {
			err = -EINVAL;
		} else {
			tp->keepalive_time = (unsigned int)(val * HZ);
			if (sock_flag(sk, SOCK_KEEPOPEN) && !((1 << sk->sk_state) & (bit(TCP_CLOSE) | bit(TCP_LISTEN)))) {
				// Idle time already passed counts against the new setting. With 60 seconds set and
				// 45 gone since rcv_tstamp, the timer is armed for 15; when the time is already
				// over it is armed for 0.
				u32 elapsed = tcp_clock() - tp->rcv_tstamp;
				if ((int)tp->keepalive_time > (int)elapsed)
					elapsed = tp->keepalive_time - elapsed;
				else
					elapsed = 0;
				inet_csk_reset_keepalive_timer(sk, elapsed);
			}
		}
		break;
	case TCP_KEEPINTVL:
		if (val < 1 || val > MAX_TCP_KEEPINTVL)
			err = -EINVAL;
		else
			tp->keepalive_intvl = (unsigned int)(val * HZ);
		break;
	case TCP_KEEPCNT:
		if (val < 1 || val > MAX_TCP_KEEPCNT)
			err = -EINVAL;
		else
			tp->keepalive_probes = (u8)val;
		break;
	case TCP_SYNCNT:
		if (val < 1 || val > MAX_TCP_SYNCNT)
			err = -EINVAL;
		else
			icsk->icsk_syn_retries = (u8)val;
		break;
	case TCP_LINGER2:
		// The stored value has three meanings: -1 makes tcp_close reset the connection instead of
		// lingering in FIN_WAIT2, 0 selects the system's timeout, and a positive number is the
		// socket's own time in ticks. A request above the system's timeout falls back to 0.
		if (val < 0)
			tp->linger2 = -1;
		else if (val > sysctl_tcp_fin_timeout / HZ)
			tp->linger2 = 0;
		else
			tp->linger2 = val * HZ;
		break;
	case TCP_DEFER_ACCEPT:
		icsk->icsk_accept_queue.rskq_defer_accept =
			secs_to_retrans(val, TCP_TIMEOUT_INIT / HZ, TCP_RTO_MAX / HZ);
		break;
	case TCP_WINDOW_CLAMP:
		// The clamp can be removed only on a closed socket. Any other value is raised to at least
		// half the minimum receive buffer.
		if (!val) {
			if (sk->sk_state != TCP_CLOSE) {
				err = -EINVAL;
				break;
			}
			tp->window_clamp = 0;
		} else {
			tp->window_clamp = val < SOCK_MIN_RCVBUF / 2 ? SOCK_MIN_RCVBUF / 2 : (u32)val;
		}
		break;
	case TCP_QUICKACK:
		if (!val) {
			icsk->icsk_ack.pingpong = 1;
		} else {
			icsk->icsk_ack.pingpong = 0;
			// Leaving delayed mode has to deal with an ACK that is already scheduled. It is marked
			// as pushed and tcp_cleanup_rbuf is called as if one byte had been read, which lets it
			// send the ACK. An even value, such as 2, asks for this one flush and then returns to
			// delayed ACKs.
			if ((1 << sk->sk_state) & (bit(TCP_ESTABLISHED) | bit(TCP_CLOSE_WAIT)) && inet_csk_ack_scheduled(sk)) {
				icsk->icsk_ack.pending |= ICSK_ACK_PUSHED;
				tcp_cleanup_rbuf(sk, 1);
				if (!(val & 1))
					icsk->icsk_ack.pingpong = 1;
			}
		}
		break;
	case TCP_MD5SIG:
		err = tp->af_specific ? tp->af_specific->md5_parse(sk, optval, (int)optlen) : -ENOPROTOOPT;
		break;
	default:
		err = -ENOPROTOOPT;
		break;
	}
	release_sock(sk);
	return err;
}

int do_tcp_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int val, len;
	if (get_user(len, optlen))
		return -EFAULT;
	len = min_t(unsigned int, (unsigned int)len, sizeof(int));
	if (len < 0)
		return -EINVAL;
	switch (optname) {
	case TCP_MAXSEG:
		val = (int)tp->mss_cache;
		// Before a connection there may be no segment size in use, so a closed or listening socket
		// reports the one the user asked for.
		if (!val && ((1 << sk->sk_state) & (bit(TCP_CLOSE) | bit(TCP_LISTEN))))
			val = tp->rx_opt.user_mss;
		break;
	case TCP_NODELAY:
		val = !!(tp->nonagle & TCP_NAGLE_OFF);
		break;
	case TCP_CORK:
		val = !!(tp->nonagle & TCP_NAGLE_CORK);
		break;
	case TCP_KEEPIDLE:
		val = keepalive_time_when(tp) / HZ;
		break;
	case TCP_KEEPINTVL:
		val = keepalive_intvl_when(tp) / HZ;
		break;
	case TCP_KEEPCNT:
		val = keepalive_probes(tp);
		break;
	case TCP_SYNCNT:
		val = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_syn_retries;
		break;
	case TCP_LINGER2:
		val = tp->linger2;
		// A negative linger2 is passed back as it is; 0 is shown as the system's timeout, which is
		// what the socket will use.
		if (val >= 0)
			val = (val ? val : sysctl_tcp_fin_timeout) / HZ;
		break;
	case TCP_DEFER_ACCEPT:
		val = retrans_to_secs(icsk->icsk_accept_queue.rskq_defer_accept, TCP_TIMEOUT_INIT / HZ,
				      TCP_RTO_MAX / HZ);
		break;
	case TCP_WINDOW_CLAMP:
		val = (int)tp->window_clamp;
		break;
	case TCP_INFO: {
		tcp_info info;
		// The length read earlier was cut to the size of an int, so the caller's own value is
		// fetched again. The answer is then cut to the smaller of the two sizes and the length
		// written back, so a program built with a shorter tcp_info gets the part it knows.
		if (get_user(len, optlen))
			return -EFAULT;
		tcp_get_info(sk, &info);
		len = min_t(unsigned int, (unsigned int)len, sizeof(info));
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, &info, (unsigned long)len))
			return -EFAULT;
		return 0;
	}
	case TCP_QUICKACK:
		val = !icsk->icsk_ack.pingpong;
		break;
	case TCP_CONGESTION:
		if (get_user(len, optlen))
			return -EFAULT;
		len = min_t(unsigned int, (unsigned int)len, TCP_CA_NAME_MAX);
		if (put_user(len, optlen))
			return -EFAULT;
		if (copy_to_user(optval, icsk->icsk_ca_ops->name, (unsigned long)len))
			return -EFAULT;
		return 0;
	default:
		return -ENOPROTOOPT;
	}
	if (put_user(len, optlen))
		return -EFAULT;
	if (copy_to_user(optval, &val, (unsigned long)len))
		return -EFAULT;
	return 0;
}
}  // namespace

extern "C" {

atomic_t tcp_orphan_count;
percpu_counter tcp_sockets_allocated;
atomic_t tcp_memory_allocated;
int tcp_memory_pressure;

// Runs the segments parked for the reader through normal receive processing in the reader's own
// context. Callers hold the socket lock. Direct copies to the reader lower ucopy.len, and
// tcp_recv_count_direct later derives the byte count from that.
void tcp_prequeue_process(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	NET_INC_STATS_USER(sock_net(sk), QUORV_MIB_TCPPREQUEUED);
	// Run as the softirq would, with the reader's iovec installed for direct copies.
	local_bh_disable();
	sk_buff *skb;
	while ((skb = __skb_dequeue(&tp->ucopy.prequeue)) != nullptr)
		sk->sk_backlog_rcv(sk, skb);
	local_bh_enable();
	tp->ucopy.memory = 0;
}

void tcp_enter_memory_pressure(sock *sk)
{
	// Only the step into pressure is counted. The flag is shared by all TCP sockets, so one that
	// meets the shortage later finds it set and leaves the statistic alone.
	if (!tcp_memory_pressure) {
		NET_INC_STATS(sock_net(sk), QUORV_MIB_TCPMEMORYPRESSURES);
		tcp_memory_pressure = 1;
	}
}

void tcp_set_state(sock *sk, int state)
{
	int oldstate = sk->sk_state;
	switch (state) {
	case TCP_ESTABLISHED:
		// The gauge holds the number of sockets in ESTABLISHED: it rises on entry here and falls
		// in the default branch, which TCP_CLOSE reaches by falling through. Setting the same
		// state twice must not count twice.
		if (oldstate != TCP_ESTABLISHED)
			TCP_INC_STATS(sock_net(sk), TCP_MIB_CURRESTAB);
		break;
	case TCP_CLOSE:
		if (oldstate == TCP_CLOSE_WAIT || oldstate == TCP_ESTABLISHED)
			TCP_INC_STATS(sock_net(sk), TCP_MIB_ESTABRESETS);
		sk->sk_prot->unhash(sk);
		// A port picked by the kernel is given back at close. One the user bound explicitly stays
		// with the socket, so that it can connect again from the same port.
		if (inet_csk(sk)->icsk_bind_hash && !(sk->sk_userlocks & SOCK_BINDPORT_LOCK))
			inet_put_port(sk);
		[[fallthrough]];
	default:
		if (oldstate == TCP_ESTABLISHED)
			TCP_DEC_STATS(sock_net(sk), TCP_MIB_CURRESTAB);
	}
	// Stored after the unhash, so that no lookup finds a closed socket still hashed.
	sk->sk_state = (unsigned char)state;
}

// Ends a connection at protocol level: state, timers and both shutdown flags first, so that
// whoever is told sees a finished socket. With an owner, the owner is notified and closes it; an
// orphan has nobody left to do so and is destroyed here.
void tcp_done(sock *sk)
{
	if (sk->sk_state == TCP_SYN_SENT || sk->sk_state == TCP_SYN_RECV)
		TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_ATTEMPTFAILS);
	tcp_set_state(sk, TCP_CLOSE);
	inet_csk_clear_xmit_timers(sk);
	sk->sk_shutdown = SHUTDOWN_MASK;
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_state_change(sk);
	else
		inet_csk_destroy_sock(sk);
}

// Returns a buffer with header room in front and size bytes of tail room, or null. The memory is
// charged by truesize before the buffer is handed out; when that is refused the buffer is freed
// again. Only a failed allocation announces memory pressure here.
sk_buff *sk_stream_alloc_skb(sock *sk, int size, gfp_t gfp)
{
	size = ALIGN(size, 4);
	sk_buff *skb = alloc_skb_fclone((unsigned int)(size + sk->sk_prot->max_header), gfp);
	if (skb) {
		if (sk_wmem_schedule(sk, (int)skb->truesize)) {
			// Exactly size bytes of tail room; the rest is header room.
			skb_reserve(skb, (int)skb_tailroom(skb) - size);
			return skb;
		}
		__kfree_skb(skb);
	} else {
		sk->sk_prot->enter_memory_pressure(sk);
		sk_stream_moderate_sndbuf(sk);
	}
	return nullptr;
}

unsigned int tcp_poll(file *file, socket *sock, poll_table_struct *wait)
{
	struct sock *sk = sock->sk;
	tcp_sock *tp = tcp_sk(sk);
	poll_wait(file, sk->sk_sleep, wait);
	// A listener has no byte stream: it is readable when a finished connection waits to be
	// accepted, and nothing else applies to it.
	if (sk->sk_state == TCP_LISTEN)
		return reqsk_queue_empty(&inet_csk(sk)->icsk_accept_queue) ? 0 : POLLIN | POLLRDNORM;

	unsigned int mask = 0;
	bool check_send_space = !(sk->sk_shutdown & SEND_SHUTDOWN);
	if (check_send_space && sk->sk_bc.ub) {
		unsigned long size = tcp_skb_charge(min(tp->mss_cache, 1632u - MAX_TCP_HEADER));
		if (ub_sock_make_wreserv(sk, UB_TCPSNDBUF, size)) {
			// Queued for a wake-up when the container has room again; not writable till then.
			ub_sock_snd_queue_add(sk, UB_TCPSNDBUF, size);
			check_send_space = false;
		}
	}
	if (sk->sk_shutdown == SHUTDOWN_MASK || sk->sk_state == TCP_CLOSE)
		mask |= POLLHUP;
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		mask |= POLLIN | POLLRDNORM | POLLRDHUP;
	if ((1 << sk->sk_state) & ~(bit(TCP_SYN_SENT) | bit(TCP_SYN_RECV))) {
		int target = sock_rcvlowat(sk, 0, INT_MAX);
		if (tp->urg_seq == tp->copied_seq && !sock_flag(sk, SOCK_URGINLINE) && tp->urg_data)
			target--;
		if ((int)(tp->rcv_nxt - tp->copied_seq) >= target)
			mask |= POLLIN | POLLRDNORM;
		// After a local shutdown a write fails at once instead of blocking, so the socket counts
		// as writable and the program gets to see the error.
		if (sk->sk_shutdown & SEND_SHUTDOWN) {
			mask |= POLLOUT | POLLWRNORM;
		} else if (check_send_space && sk_stream_wspace(sk) >= sk_stream_min_wspace(sk)) {
			mask |= POLLOUT | POLLWRNORM;
		} else {
			set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
			set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
			// Room may have been made while the bits were set.
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			if (check_send_space && sk_stream_wspace(sk) >= sk_stream_min_wspace(sk))
				mask |= POLLOUT | POLLWRNORM;
		}
		if (tp->urg_data & TCP_URG_VALID)
			mask |= POLLPRI;
	}
	if (sk->sk_err)
		mask |= POLLERR;
	return mask;
}

int tcp_ioctl(sock *sk, int cmd, unsigned long arg)
{
	tcp_sock *tp = tcp_sk(sk);
	int answ;
	switch (cmd) {
	case SIOCINQ:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		lock_sock(sk);
		if ((1 << sk->sk_state) & (bit(TCP_SYN_SENT) | bit(TCP_SYN_RECV))) {
			answ = 0;
		} else if (sock_flag(sk, SOCK_URGINLINE) || !tp->urg_data || before(tp->urg_seq, tp->copied_seq) ||
			   !before(tp->urg_seq, tp->rcv_nxt)) {
			answ = (int)(tp->rcv_nxt - tp->copied_seq);
			// The FIN takes a sequence number but is no byte to read.
			sk_buff *last = skb_peek_tail(&sk->sk_receive_queue);
			if (answ && last && tcp_fin_of(last))
				answ--;
		} else {
			// An unread urgent byte ends the readable run, because a read stops there. With
			// copied_seq 100, urg_seq 150 and rcv_nxt 200 the answer is 50, not 100.
			answ = (int)(tp->urg_seq - tp->copied_seq);
		}
		release_sock(sk);
		break;
	case SIOCATMARK:
		// True when the next byte to be read is the urgent one.
		answ = tp->urg_data && tp->urg_seq == tp->copied_seq;
		break;
	case SIOCOUTQ:
		if (sk->sk_state == TCP_LISTEN)
			return -EINVAL;
		// Before the handshake is done no data has been sent. After it, the difference covers what
		// the peer has not acknowledged, whether transmitted or still waiting.
		if ((1 << sk->sk_state) & (bit(TCP_SYN_SENT) | bit(TCP_SYN_RECV)))
			answ = 0;
		else
			answ = (int)(tp->write_seq - tp->snd_una);
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return put_user(answ, (int __user *)arg);
}

// Feeds the iovec pieces to the tail segment and opens a new one when the tail is full. The wait
// labels lie inside the inner loop: after a successful wait the loop starts over with from and
// seglen unchanged, so no byte is skipped or copied twice. Sizes are worked out again, since the
// tail may have been sent meanwhile.
int tcp_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size)
{
	struct sock *sk = sock->sk;
	sk_buff *skb;
	int mss_now = 0, size_goal;
	int err = 0, copied = 0;
	unsigned long chargesize = 0;
	send_wait why;

	lock_sock(sk);
	int flags = (int)msg->msg_flags;
	long timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);
	if ((1 << sk->sk_state) & ~(bit(TCP_ESTABLISHED) | bit(TCP_CLOSE_WAIT))) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err)
			goto out_err;
	}
	clear_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
	mss_now = tcp_send_mss(sk, &size_goal, flags);

	{
		int iovlen = (int)msg->msg_iovlen;
		iovec *iov = msg->msg_iov;
		err = -EPIPE;
		if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN))
			goto out_err;
		while (--iovlen >= 0) {
			int seglen = (int)iov->iov_len;
			char __user *from = (char __user *)iov->iov_base;
			iov++;
			while (seglen > 0) {
				int copy = 0;
				int max = size_goal;
				// The tail may take more data only while something is unsent. Without a send head
				// the tail has already been transmitted, copy stays 0 and a new segment is opened.
				skb = tcp_write_queue_tail(sk);
				if (tcp_send_head(sk)) {
					// A segment summed in software is kept to one mss, below the goal that applies
					// when the device does the checksum.
					if (skb->ip_summed == CHECKSUM_NONE)
						max = mss_now;
					copy = max - (int)skb->len;
				}
				if (copy <= 0) {
new_segment:
					if (!sk_stream_memory_free(sk))
						goto wait_for_sndbuf;
					chargesize = tcp_skb_charge((unsigned int)select_size(sk));
					auto make_segment = [sk] {
						return sk_stream_alloc_skb(sk, select_size(sk), sk->sk_allocation);
					};
					int room = ub_sock_tcp_reserve_copy(sk, chargesize, &skb, make_segment);
					if (room == -ENOSPC)
						goto wait_for_ubspace;
					if (room)
						goto wait_for_memory;
					// The charge now belongs to the segment. Clearing the variable keeps a later
					// wait for page memory from handing it back.
					chargesize = 0;
					if (sk->sk_route_caps & NETIF_F_ALL_CSUM)
						skb->ip_summed = CHECKSUM_PARTIAL;
					skb_entail(sk, skb);
					copy = size_goal;
					max = size_goal;
				}
				if (copy > seglen)
					copy = seglen;
				if (skb_tailroom(skb) > 0) {
					if (copy > (int)skb_tailroom(skb))
						copy = (int)skb_tailroom(skb);
					err = tcp_add_data(skb, from, copy);
					if (err)
						goto do_fault;
				} else {
					int step = tcp_send_to_page(sk, skb, from, &copy);
					if (step == SEND_NEW_SEGMENT)
						goto new_segment;
					if (step == SEND_WAIT_MEMORY)
						goto wait_for_memory;
					if (step < 0) {
						err = step;
						goto out_err;
					}
				}
				from += copy;
				seglen -= copy;
				// copied has not been raised yet, so !copied marks the first piece of the call;
				// the last piece is the one that empties the final iovec.
				tcp_send_account(sk, skb, copy, !copied, seglen == 0 && iovlen == 0, max, flags, mss_now);
				copied += copy;
				continue;

wait_for_sndbuf:
				why = WAIT_SNDBUF;
				goto wait;
wait_for_memory:
				why = WAIT_MEMORY;
				goto wait;
wait_for_ubspace:
				why = WAIT_UBSPACE;
wait:
				err = tcp_send_wait(sk, why, chargesize, flags, copied, &timeo, &mss_now, &size_goal);
				chargesize = 0;
				if (err)
					goto out_err;
			}
		}
	}
	return tcp_send_finish(sk, flags, copied, mss_now, 0);

do_fault:
	if (!skb->len) {
		// An empty segment may still be the send head.
		write_queue_unlink(sk, skb);
		sk_wmem_free_skb(sk, skb);
	}
out_err:
	return tcp_send_finish(sk, flags, copied, mss_now, err);
}

// Links the caller's page into segments instead of copying it. The page may change until it is
// transmitted, so the device must both gather the fragments and compute the checksum; other routes
// go to sock_no_sendpage before the lock is taken. Waiting and accounting follow the pattern of
// tcp_sendmsg.
ssize_t tcp_sendpage(socket *sock, page *pg, int offset, size_t size, int flags)
{
	struct sock *sk = sock->sk;
	if (!(sk->sk_route_caps & NETIF_F_SG) || !(sk->sk_route_caps & NETIF_F_ALL_CSUM))
		return sock_no_sendpage(sock, pg, offset, size, flags);

	tcp_sock *tp = tcp_sk(sk);
	lock_sock(sk);
	long timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);
	int mss_now = 0, size_goal;
	ssize_t copied = 0;
	int err;
	unsigned long chargesize = 0;
	send_wait why;
	if ((1 << sk->sk_state) & ~(bit(TCP_ESTABLISHED) | bit(TCP_CLOSE_WAIT))) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err)
			goto out_err;
	}
	clear_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
	mss_now = tcp_send_mss(sk, &size_goal, flags);
	err = -EPIPE;
	if (sk->sk_err || (sk->sk_shutdown & SEND_SHUTDOWN))
		goto out_err;
	while (size > 0) {
		sk_buff *skb = tcp_write_queue_tail(sk);
		int copy = 0;
		// The condition also sets copy to the room left in the tail. With nothing unsent, or no
		// room left, a new segment without linear payload room is opened.
		if (!tcp_send_head(sk) || (copy = size_goal - (int)skb->len) <= 0) {
new_segment:
			if (!sk_stream_memory_free(sk))
				goto wait_for_sndbuf;
			chargesize = tcp_skb_charge(tp->mss_cache);
			int room = ub_sock_tcp_reserve_copy(sk, chargesize, &skb, [sk] {
				return sk_stream_alloc_skb(sk, 0, sk->sk_allocation);
			});
			if (room == -ENOSPC)
				goto wait_for_ubspace;
			if (room)
				goto wait_for_memory;
			chargesize = 0;
			skb_entail(sk, skb);
			copy = size_goal;
		}
		if (copy > (int)size)
			copy = (int)size;
		{
			int i = skb_shinfo(skb)->nr_frags;
			bool can_coalesce = frag_continues(skb, i, pg, offset);
			if (!can_coalesce && i >= MAX_SKB_FRAGS - 1) {
				tcp_mark_push(tp, skb);
				goto new_segment;
			}
			if (!sk_wmem_schedule(sk, copy))
				goto wait_for_memory;
			// Growing the last fragment uses the page reference it already has. A new fragment
			// takes its own, since the caller may drop its reference once the call returns while
			// the segment stays queued until acknowledged.
			if (can_coalesce) {
				skb_shinfo(skb)->frags[i - 1].size += (u32)copy;
			} else {
				get_page(pg);
				frag_set(skb, i, pg, offset, copy);
			}
		}
		skb->len += (unsigned int)copy;
		skb->data_len += (unsigned int)copy;
		skb->truesize += (unsigned int)copy;
		sk->sk_wmem_queued += copy;
		sk_mem_charge(sk, copy);
		skb->ip_summed = CHECKSUM_PARTIAL;
		offset += copy;
		size -= (size_t)copy;
		tcp_send_account(sk, skb, copy, !copied, !size, size_goal, flags, mss_now);
		copied += copy;
		continue;

wait_for_sndbuf:
		why = WAIT_SNDBUF;
		goto wait;
wait_for_memory:
		why = WAIT_MEMORY;
		goto wait;
wait_for_ubspace:
		why = WAIT_UBSPACE;
wait:
		err = tcp_send_wait(sk, why, chargesize, flags, (int)copied, &timeo, &mss_now, &size_goal);
		chargesize = 0;
		if (err)
			goto out_err;
	}
	return tcp_send_finish(sk, flags, (int)copied, mss_now, 0);
out_err:
	return tcp_send_finish(sk, flags, (int)copied, mss_now, err);
}

// Runs after a reader took data, and before it sleeps, to decide whether the peer should hear at
// once: either a scheduled ACK has waited long enough, or the window has opened far enough to be
// worth telling. The socket lock must be held.
void tcp_cleanup_rbuf(sock *sk, int copied)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	bool time_to_ack = false;
	sk_buff *skb = skb_peek(&sk->sk_receive_queue);
	// Buffers read to the end must have left the queue, so the first one has to end beyond
	// copied_seq.
	if (skb && !before(tp->copied_seq, TCP_SKB_CB(skb)->end_seq)) {
		printk(KERN_INFO "cleanup rbuf bug (%d/%s): copied %X seq %X/%X rcvnxt %X\n", ve_id_of_current(),
		       current->comm, tp->copied_seq, TCP_SKB_CB(skb)->end_seq, TCP_SKB_CB(skb)->seq, tp->rcv_nxt);
		WARN_ON(1);
	}
	if (inet_csk_ack_scheduled(sk)) {
		// Delayed ACK blocked, more than a segment unacknowledged, or the reader emptied the
		// queue of an interactive exchange.
		if (icsk->icsk_ack.blocked || tp->rcv_nxt - tp->rcv_wup > icsk->icsk_ack.rcv_mss ||
		    (copied > 0 &&
		     ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED2) ||
		      ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED) && !icsk->icsk_ack.pingpong)) &&
		     !__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED)))
			time_to_ack = true;
	}
	// Without a due ACK, a window update is sent only if the window at least doubles. With a clamp
	// of 60000 and 20000 open, the new window is computed and 40000 or more sends the ACK. With
	// 35000 open, doubling would pass the clamp, so the computation is skipped.
	if (copied > 0 && !time_to_ack && !(sk->sk_shutdown & RCV_SHUTDOWN)) {
		u32 rcv_window_now = receive_window_now(tp);
		if (2 * rcv_window_now <= tp->window_clamp) {
			u32 new_window = __tcp_select_window(sk);
			if (new_window && new_window >= 2 * rcv_window_now)
				time_to_ack = true;
		}
	}
	if (time_to_ack)
		tcp_send_ack(sk);
}

namespace {
// The queued buffer that holds seq, and seq's offset in it; *fin when it is the FIN after the
// data. None when the queue holds nothing at seq yet.
sk_buff *tcp_recv_find(sock *sk, u32 seq, int flags, u32 *offset, bool *fin)
{
	tcp_sock *tp = tcp_sk(sk);
	for (sk_buff *skb = skb_peek(&sk->sk_receive_queue); skb;) {
		// The queue is in sequence order, so a buffer that starts beyond seq means the bytes at
		// seq are gone from the queue. That is reported and treated as nothing found.
		if (before(seq, TCP_SKB_CB(skb)->seq)) {
			printk(KERN_INFO "recvmsg bug: copied %X seq %X rcvnxt %X fl %X\n", seq, TCP_SKB_CB(skb)->seq,
			       tp->rcv_nxt, flags);
			WARN_ON(1);
			return nullptr;
		}
		*offset = seq - TCP_SKB_CB(skb)->seq;
		// The SYN uses a sequence number but carries no byte. In a buffer with seq 1000 and a SYN
		// the first byte is number 1001, so reading from 1001 gives offset 0.
		if (tcp_syn_of(skb))
			(*offset)--;
		*fin = *offset >= skb->len;
		if (!*fin || tcp_fin_of(skb))
			return skb;
		// A peek removes nothing and may step over buffers it has already seen. A real read drops
		// each buffer it finishes, so finding a used-up one here breaks that rule and is reported.
		if (!(flags & MSG_PEEK)) {
			printk(KERN_INFO "recvmsg bug 2 (%d/%s): copied %X seq %X rcvnxt %X fl %X\n", ve_id_of_current(),
			       current->comm, seq, TCP_SKB_CB(skb)->seq, tp->rcv_nxt, flags);
			WARN_ON(1);
		}
		// The queue is a ring whose head stands in for a buffer, so reaching the head means the
		// end.
		skb = skb->next;
		if (skb == (sk_buff *)&sk->sk_receive_queue)
			skb = nullptr;
	}
	return nullptr;
}

// With nothing queued at the read position: whether the read ends instead of waiting. A read
// that copied nothing yet ends with the socket's error, EOF (0) or why it cannot wait.
bool tcp_recv_ends(sock *sk, int *copied, int target, long timeo)
{
	// Enough was read, but segments waiting in the backlog are let in first: tcp_recv_wait
	// releases and retakes the lock, and the loop then looks again.
	if (*copied >= target && !sk->sk_backlog.tail)
		return true;
	// With bytes in hand, any of these ends the read with its count. The socket's error is not
	// taken here, so the next call can still report it.
	if (*copied)
		return sk->sk_err || sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN) || !timeo ||
		       signal_pending(current);
	if (sock_flag(sk, SOCK_DONE))
		return true;
	if (sk->sk_err) {
		*copied = sock_error(sk);
		return true;
	}
	if (sk->sk_shutdown & RCV_SHUTDOWN)
		return true;
	if (sk->sk_state == TCP_CLOSE) {
		*copied = -ENOTCONN;
		return true;
	}
	if (!timeo) {
		*copied = -EAGAIN;
		return true;
	}
	if (signal_pending(current)) {
		*copied = sock_intr_errno(timeo);
		return true;
	}
	return false;
}

// Becomes (or stays) the prequeue's reader, so that segments are processed in this task's
// context: true when the prequeue holds segments to process now, before any wait.
bool tcp_recv_join_prequeue(sock *sk, msghdr *msg, int flags, int len, task_struct **user_recv)
{
	tcp_sock *tp = tcp_sk(sk);
	// At first both tasks are null, later both are this reader. A difference means another task
	// already has the role, and this read goes without the prequeue. Peeking and truncating reads
	// do not take the role either, because direct copies consume the data and fill the buffer.
	if (sysctl_tcp_low_latency || tp->ucopy.task != *user_recv)
		return false;
	if (!*user_recv && !(flags & (MSG_TRUNC | MSG_PEEK))) {
		*user_recv = current;
		tp->ucopy.task = current;
		tp->ucopy.iov = msg->msg_iov;
	}
	// The remaining length is stored before each wait. Direct copies count it down, and
	// tcp_recv_count_direct compares it with the caller's own length.
	tp->ucopy.len = len;
	if (tp->copied_seq != tp->rcv_nxt && !(flags & (MSG_PEEK | MSG_TRUNC))) {
		WARN_ON(1);
		printk("KERNEL: assertion: tp->copied_seq == tp->rcv_nxt || ...\n");
		printk("VE%u pid %d comm %.16s\n", (unsigned)ve_id_of_current(), current->pid, current->comm);
		printk("flags=0x%x, len=%d, copied_seq=%d, rcv_nxt=%d\n", flags, len, tp->copied_seq, tp->rcv_nxt);
	}
	return !skb_queue_empty(&tp->ucopy.prequeue);
}

// What the prequeue's processing copied straight to the reader's buffer counts as read.
void tcp_recv_count_direct(sock *sk, int *len, int *copied, int mib)
{
	// The drop in ucopy.len is the number of bytes copied around the queue: with *len at 1000 and
	// ucopy.len down to 400, 600 bytes move from len to copied.
	int chunk = *len - tcp_sk(sk)->ucopy.len;
	if (!chunk)
		return;
	NET_ADD_STATS_USER(sock_net(sk), mib, chunk);
	*len -= chunk;
	*copied += chunk;
}

// Waits for data (or, with enough read, lets the backlog in), then takes what the prequeue's
// reader was given meanwhile.
void tcp_recv_wait(sock *sk, msghdr *msg, int flags, int target, long *timeo, int *len, int *copied,
		   task_struct **user_recv)
{
	tcp_sock *tp = tcp_sk(sk);
	bool prequeue_now = tcp_recv_join_prequeue(sk, msg, flags, *len, user_recv);
	if (!prequeue_now) {
		if (tp->ucopy.dma_chan)
			tp->ucopy.dma_chan->device->device_issue_pending(tp->ucopy.dma_chan);
		// Releasing the lock processes the backlog, so with enough read the lock is simply dropped
		// and retaken instead of sleeping.
		if (*copied >= target) {
			release_sock(sk);
			lock_sock(sk);
		} else {
			sk_wait_data(sk, timeo);
		}
		tp->ucopy.wakeup = 0;
		if (*user_recv) {
			tcp_recv_count_direct(sk, len, copied, QUORV_MIB_TCPDIRECTCOPYFROMBACKLOG);
			// Prequeued segments may be handled now only if everything received in order was
			// already read. Otherwise older bytes in the receive queue would be overtaken by a
			// direct copy.
			prequeue_now = tp->rcv_nxt == tp->copied_seq && !skb_queue_empty(&tp->ucopy.prequeue);
		}
	}
	if (prequeue_now) {
		tcp_prequeue_process(sk);
		tcp_recv_count_direct(sk, len, copied, QUORV_MIB_TCPDIRECTCOPYFROMPREQUEUE);
	}
}

// How much of the buffer the read may take at *seq: the urgent byte is where a read stops,
// and outside SO_OOBINLINE it is stepped over. 0 when only the urgent byte was there.
size_t tcp_recv_usable(sock *sk, sk_buff *skb, u32 *seq, u32 *offset, int len)
{
	tcp_sock *tp = tcp_sk(sk);
	size_t used = skb->len - *offset;
	if ((size_t)len < used)
		used = (size_t)len;
	if (!tp->urg_data)
		return used;
	// The difference is unsigned, so an urgent byte already passed gives a huge number and sets no
	// limit. With *seq 100, urg_seq 130 and 50 bytes usable, 30 are returned and the read stops
	// just before the mark.
	u32 urg_offset = tp->urg_seq - *seq;
	if (urg_offset >= used)
		return used;
	if (urg_offset)
		return urg_offset;
	// The read stands on the urgent byte and it is not wanted in the stream. Both the sequence
	// position and the offset move past it, so the caller copies from the byte after it.
	if (!sock_flag(sk, SOCK_URGINLINE)) {
		++*seq;
		++*offset;
		used--;
	}
	return used;
}

// Copies used bytes at offset to the reader, through a DMA engine when the reader's pages
// are pinned for one: 0 or -EFAULT.
int tcp_recv_copy(sock *sk, msghdr *msg, sk_buff *skb, u32 offset, size_t used, bool *copied_early)
{
	tcp_sock *tp = tcp_sk(sk);
	// The channel is chosen at the first copy and kept until tcp_dma_finish_reader, which waits on
	// that one channel for the last cookie.
	if (!tp->ucopy.dma_chan && tp->ucopy.pinned_list)
		tp->ucopy.dma_chan = dma_find_channel(DMA_MEMCPY);
	if (!tp->ucopy.dma_chan)
		return skb_copy_datagram_iovec(skb, (int)offset, msg->msg_iov, (int)used) ? -EFAULT : 0;
	tp->ucopy.dma_cookie = dma_skb_copy_datagram_iovec(tp->ucopy.dma_chan, skb, (int)offset, msg->msg_iov,
							   used, (dma_pinned_list *)tp->ucopy.pinned_list);
	if (tp->ucopy.dma_cookie < 0) {
		printk(KERN_ALERT "dma_cookie < 0\n");
		return -EFAULT;
	}
	// The buffer is read to its end and the caller will unlink it while the engine may still be
	// copying from it. The flag makes sk_eat_skb park it on the wait queue instead of freeing it.
	if (offset + used == skb->len)
		*copied_early = true;
	return 0;
}
}  // namespace

// Loops over the receive queue until enough was read, the stream ends or waiting is not allowed.
// Each round either takes bytes from the buffer at *seq or, with none there, flushes ACKs through
// tcp_cleanup_rbuf and waits. The exits after the lock is taken all release it, and the prequeue
// role and pinned pages are given up before the final release.
int tcp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len_in, int nonblock, int flags, int *addr_len)
{
	tcp_sock *tp = tcp_sk(sk);
	int copied = 0;
	u32 peek_seq;
	task_struct *user_recv = nullptr;
	int len = (int)min_t(size_t, len_in, INT_MAX);

	lock_sock(sk);
	if (sk->sk_state == TCP_LISTEN) {
		release_sock(sk);
		return -ENOTCONN;
	}
	long timeo = sock_rcvtimeo(sk, nonblock);
	if (flags & MSG_OOB) {
		int err = tcp_recv_urg(sk, msg, len, flags);
		release_sock(sk);
		return err;
	}
	// All progress goes through *seq. For a peek it points at a local copy, so copied_seq and the
	// queue stay as they were for the next real read.
	u32 *seq = &tp->copied_seq;
	if (flags & MSG_PEEK) {
		peek_seq = tp->copied_seq;
		seq = &peek_seq;
	}
	int target = sock_rcvlowat(sk, flags & MSG_WAITALL, len);
	tcp_dma_pin_reader(sk, msg, len, target, *seq, flags);

	do {
		// Bytes before and after the urgent mark are not joined in one read: with something
		// copied, the read ends at the mark.
		if (tp->urg_data && tp->urg_seq == *seq) {
			if (copied)
				break;
			if (signal_pending(current)) {
				copied = timeo ? sock_intr_errno(timeo) : -EAGAIN;
				break;
			}
		}
		u32 offset;
		bool fin;
		sk_buff *skb = tcp_recv_find(sk, *seq, flags, &offset, &fin);
		if (!skb) {
			if (tcp_recv_ends(sk, &copied, target, timeo))
				break;
			tcp_cleanup_rbuf(sk, copied);
			tcp_recv_wait(sk, msg, flags, target, &timeo, &len, &copied, &user_recv);
			// The wait released the lock, and another reader may have moved copied_seq. The peek
			// then continues from the new position, since its old one may no longer be in the
			// queue.
			if ((flags & MSG_PEEK) && peek_seq != tp->copied_seq) {
				if (net_ratelimit())
					printk(KERN_DEBUG "TCP(%s:%d): Application bug, race in MSG_PEEK.\n",
					       current->comm, current->pid);
				peek_seq = tp->copied_seq;
			}
			continue;
		}

		bool copied_early = false;
		if (!fin) {
			size_t used = tcp_recv_usable(sk, skb, seq, &offset, len);
			if (used) {
				if (!(flags & MSG_TRUNC) && tcp_recv_copy(sk, msg, skb, offset, used, &copied_early)) {
					if (!copied)
						copied = -EFAULT;
					break;
				}
				*seq += (u32)used;
				copied += (int)used;
				len -= (int)used;
				tcp_rcv_space_adjust(sk);
			}
			// The urgent byte was passed, so it is forgotten and header prediction may come back.
			// The test uses copied_seq, so a peek, which does not move it, leaves the urgent state
			// alone.
			if (tp->urg_data && after(tp->copied_seq, tp->urg_seq)) {
				tp->urg_data = 0;
				fast_path_recheck(sk);
			}
			if (used + offset < skb->len)
				continue;
			if (!tcp_fin_of(skb)) {
				if (!(flags & MSG_PEEK))
					sk_eat_skb(sk, skb, copied_early);
				continue;
			}
		}
		// Reached for a FIN only. Stepping over its sequence number keeps the next read from
		// finding it again, and the read ends because no data can follow.
		++*seq;
		if (!(flags & MSG_PEEK))
			sk_eat_skb(sk, skb, copied_early);
		break;
	} while (len > 0);

	// Segments may have been parked after the last wait. They are processed before the role is
	// given up, as they were left for this task to handle. After an error or an empty read
	// ucopy.len is set to 0, so processing copies nothing to the user's buffer.
	if (user_recv) {
		if (!skb_queue_empty(&tp->ucopy.prequeue)) {
			tp->ucopy.len = copied > 0 ? len : 0;
			tcp_prequeue_process(sk);
			if (copied > 0)
				tcp_recv_count_direct(sk, &len, &copied, QUORV_MIB_TCPDIRECTCOPYFROMPREQUEUE);
		}
		tp->ucopy.task = nullptr;
		tp->ucopy.len = 0;
	}
	// Must finish before the call returns, since the program may use its buffer from then on.
	tcp_dma_finish_reader(sk);
	tcp_cleanup_rbuf(sk, copied);
	release_sock(sk);
	return copied;
}

// The queued buffer that holds `seq` (or the FIN after it), and seq's offset in it.
static sk_buff *tcp_recv_skb(sock *sk, u32 seq, u32 *off)
{
	sk_buff_head *queue = &sk->sk_receive_queue;
	for (sk_buff *skb = queue->next; skb != (sk_buff *)queue; skb = skb->next) {
		u32 offset = seq - TCP_SKB_CB(skb)->seq;
		if (tcp_syn_of(skb))
			offset--;
		if (offset < skb->len || tcp_fin_of(skb)) {
			*off = offset;
			return skb;
		}
	}
	return nullptr;
}

// Hands queued data to recv_actor straight from the buffers, without waiting; the caller holds the
// socket lock. Returns the bytes the actor took, or its error when it took none. copied_seq is
// written back once at the end, so the loop works on its own seq.
int tcp_read_sock(sock *sk, read_descriptor_t *desc, sk_read_actor_t recv_actor)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 seq = tp->copied_seq;
	u32 offset;
	int copied = 0;
	sk_buff *skb;

	if (sk->sk_state == TCP_LISTEN)
		return -ENOTCONN;
	while ((skb = tcp_recv_skb(sk, seq, &offset)) != nullptr) {
		if (offset < skb->len) {
			size_t len = skb->len - offset;
			// Urgent data stops the read at its mark.
			if (tp->urg_data) {
				u32 urg_offset = tp->urg_seq - seq;
				if (urg_offset < len)
					len = urg_offset;
				if (!len)
					break;
			}
			int used = recv_actor(desc, skb, offset, len);
			if (used < 0) {
				if (!copied)
					copied = used;
				break;
			}
			if ((size_t)used <= len) {
				seq += (u32)used;
				copied += used;
			}
			// The actor may have let the lock go: find the buffer again.
			skb = tcp_recv_skb(sk, seq - 1, &offset);
			// The lookup was for seq - 1, the last byte taken, because seq itself may already
			// belong to the next buffer. An offset one short of the length then shows that the
			// buffer is used up and can be dropped. In any other case it stays queued and the read
			// ends.
			if (!skb || offset + 1 != skb->len)
				break;
		}
		if (tcp_fin_of(skb)) {
			sk_eat_skb(sk, skb);
			++seq;
			break;
		}
		sk_eat_skb(sk, skb);
		// The actor lowers count as it takes data, and 0 means it wants no more.
		if (!desc->count)
			break;
	}
	tp->copied_seq = seq;
	tcp_rcv_space_adjust(sk);
	if (copied > 0)
		tcp_cleanup_rbuf(sk, copied);
	return copied;
}

// Travels through the read descriptor from tcp_splice_read to its actor. len is what the whole
// call still has to move, while the descriptor's count covers a single pass.
struct tcp_splice_state {
	pipe_inode_info *pipe;
	size_t len;
	unsigned int flags;
};

static int tcp_splice_data_recv(read_descriptor_t *desc, sk_buff *skb, unsigned int offset, size_t len)
{
	auto *tss = (tcp_splice_state *)desc->arg.data;
	int ret = skb_splice_bits(skb, offset, tss->pipe, (unsigned int)min(desc->count, len), tss->flags);
	if (ret > 0)
		desc->count -= (size_t)ret;
	return ret;
}

ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	struct sock *sk = sock->sk;
	tcp_splice_state tss = {pipe, len, flags};
	ssize_t spliced = 0;
	int ret = 0;

	if (*ppos)
		return -ESPIPE;
	lock_sock(sk);
	long timeo = sock_rcvtimeo(sk, sock->file->f_flags & O_NONBLOCK);
	while (tss.len) {
		read_descriptor_t desc = {};
		desc.arg.data = &tss;
		desc.count = tss.len;
		ret = tcp_read_sock(sk, &desc, tcp_splice_data_recv);
		if (ret < 0)
			break;
		if (!ret) {
			// Nothing queued: the same ends as a read's, else wait for data.
			if (spliced)
				break;
			if (sock_flag(sk, SOCK_DONE))
				break;
			if (sk->sk_err) {
				ret = sock_error(sk);
				break;
			}
			if (sk->sk_shutdown & RCV_SHUTDOWN)
				break;
			if (sk->sk_state == TCP_CLOSE) {
				if (!sock_flag(sk, SOCK_DONE))
					ret = -ENOTCONN;
				break;
			}
			if (!timeo) {
				ret = -EAGAIN;
				break;
			}
			// Data is queued but the urgent mark stops the read: waiting for data would
			// return at once, forever.
			if (!skb_queue_empty(&sk->sk_receive_queue))
				break;
			sk_wait_data(sk, &timeo);
			if (signal_pending(current)) {
				ret = sock_intr_errno(timeo);
				break;
			}
			continue;
		}
		tss.len -= (size_t)ret;
		spliced += ret;
		// A non-blocking splice returns with what the first successful pass gave.
		if (!timeo)
			break;
		// Releasing the lock lets the backlog reach the receive queue, so the next pass can find
		// new data. The connection may also have ended in that gap, hence the checks after it.
		release_sock(sk);
		lock_sock(sk);
		if (sk->sk_err || sk->sk_state == TCP_CLOSE || (sk->sk_shutdown & RCV_SHUTDOWN) ||
		    signal_pending(current))
			break;
	}
	release_sock(sk);
	return spliced ? spliced : ret;
}

void tcp_shutdown(sock *sk, int how)
{
	if (!(how & SEND_SHUTDOWN))
		return;
	// States left out have either sent their FIN already or have no connection to end. From
	// SYN_SENT the socket goes straight to CLOSE and no FIN is sent.
	if ((1 << sk->sk_state) & (bit(TCP_ESTABLISHED) | bit(TCP_SYN_SENT) | bit(TCP_SYN_RECV) | bit(TCP_CLOSE_WAIT))) {
		if (tcp_close_state(sk))
			tcp_send_fin(sk);
	}
}

// Closes in two stages. Under the socket lock the connection is reset or begins an orderly close.
// Then the socket is cut from its owner, and under the spinlock it is decided whether the orphan
// lives on, becomes a time-wait entry or is destroyed. A listener skips the first stage's data
// handling.
void tcp_close(sock *sk, long timeout)
{
	int data_was_unread = 0;
	lock_sock(sk);
	sk->sk_shutdown = SHUTDOWN_MASK;

	if (sk->sk_state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
		goto adjudge_to_death;
	}

	{
		sk_buff *skb;
		while ((skb = __skb_dequeue(&sk->sk_receive_queue)) != nullptr) {
			// The sequence range includes the FIN's number, which is no unread byte; a queue with
			// just a FIN in it therefore still closes in order.
			u32 len = TCP_SKB_CB(skb)->end_seq - TCP_SKB_CB(skb)->seq - (tcp_fin_of(skb) ? 1 : 0);
			data_was_unread += (int)len;
			__kfree_skb(skb);
		}
	}
	sk_mem_reclaim(sk);

	if (data_was_unread) {
		// Unread data is lost: the peer must know at once, not after an orderly FIN.
		NET_INC_STATS_USER(sock_net(sk), QUORV_MIB_TCPABORTONCLOSE);
		tcp_set_state(sk, TCP_CLOSE);
		tcp_send_active_reset(sk, sk->sk_allocation);
	} else if (sock_flag(sk, SOCK_LINGER) && !sk->sk_lingertime) {
		// A linger time of 0 asks for an abort, so the connection is dropped through disconnect,
		// without a FIN.
		sk->sk_prot->disconnect(sk, 0);
		NET_INC_STATS_USER(sock_net(sk), QUORV_MIB_TCPABORTONDATA);
	} else if (tcp_close_state(sk)) {
		tcp_send_fin(sk);
	}
	sk_stream_wait_close(sk, timeout);

adjudge_to_death: {
	int state = sk->sk_state;
	// The extra reference keeps the memory valid until sock_put at the end, even if the socket is
	// destroyed on the way.
	sock_hold(sk);
	sock_orphan(sk);
	release_sock(sk);
	local_bh_disable();
	// release_sock has just run the backlog for the last time. From here the spinlock with bottom
	// halves off keeps incoming segments out, as no user can own the socket any more.
	spin_lock(&sk->sk_lock.slock);
	WARN_ON(sock_owned_by_user(sk));
	ub_inc_orphan_count(sk);

	// The socket was closed while the backlog ran. It was already an orphan then, so tcp_done has
	// destroyed it, and doing that again would be a double destroy.
	if (state != TCP_CLOSE && sk->sk_state == TCP_CLOSE)
		goto out;

	if (sk->sk_state == TCP_FIN_WAIT2) {
		tcp_sock *tp = tcp_sk(sk);
		if (tp->linger2 < 0) {
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_active_reset(sk, GFP_ATOMIC);
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONLINGER);
		} else {
			int tmo = fin_timeout_of(sk);
			// A time longer than TCP_TIMEWAIT_LEN keeps the full socket for the excess, timed by
			// the keepalive timer. A shorter one is handed to a small time-wait entry, which
			// replaces the socket. If the constant were 60 seconds, a timeout of 90 would arm the
			// timer for 30.
			if (tmo > TCP_TIMEWAIT_LEN) {
				inet_csk_reset_keepalive_timer(sk, (unsigned long)(tmo - TCP_TIMEWAIT_LEN));
			} else {
				tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
				goto out;
			}
		}
	}
	if (sk->sk_state != TCP_CLOSE) {
		sk_mem_reclaim(sk);
		// Orphans hold memory that no program answers for, so over the limit the connection is
		// reset instead of being finished in order.
		if (ub_too_many_orphans(sk, 0)) {
			if (net_ratelimit()) {
				int orphans = ub_get_orphan_count(sk);
				int id = sk->sk_bc.ub ? (int)sk->sk_bc.ub->ub_uid : -1;
				printk(KERN_INFO "TCP: too many of orphaned sockets (%d in CT%d)\n", orphans, id);
			}
			tcp_set_state(sk, TCP_CLOSE);
			tcp_send_active_reset(sk, GFP_ATOMIC);
			NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPABORTONMEMORY);
		}
	}
	if (sk->sk_state == TCP_CLOSE)
		inet_csk_destroy_sock(sk);
	// Otherwise the protocol finishes the close of the orphan.
}
out:
	spin_unlock(&sk->sk_lock.slock);
	local_bh_enable();
	sock_put(sk);
}

// Drops the connection and returns the socket to a state from which it can connect again. The
// state is changed first, so the reset, the purge of the queues and the clearing of counters work
// on a socket that is out of the hash tables.
int tcp_disconnect(sock *sk, int flags)
{
	inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int old_state = sk->sk_state;

	if (old_state != TCP_CLOSE)
		tcp_set_state(sk, TCP_CLOSE);
	if (old_state == TCP_LISTEN) {
		inet_csk_listen_stop(sk);
	} else if ((1 << old_state) & (bit(TCP_ESTABLISHED) | bit(TCP_CLOSE_WAIT) | bit(TCP_FIN_WAIT1) | bit(TCP_FIN_WAIT2) |
				       bit(TCP_SYN_RECV)) ||
		   ((1 << old_state) & (bit(TCP_CLOSING) | bit(TCP_LAST_ACK)) && tp->snd_nxt != tp->write_seq)) {
		// The peer still counts on the connection in these states, so it is told. In CLOSING and
		// LAST_ACK that holds only while written data was not sent yet.
		tcp_send_active_reset(sk, in_softirq() ? GFP_ATOMIC : GFP_KERNEL);
		sk->sk_err = ECONNRESET;
	} else if (old_state == TCP_SYN_SENT) {
		sk->sk_err = ECONNRESET;
	}

	// The timers stop before the queues are emptied, since a retransmission works on the write
	// queue.
	inet_csk_clear_xmit_timers(sk);
	__skb_queue_purge(&sk->sk_receive_queue);
	sk_buff *skb;
	while ((skb = __skb_dequeue(&sk->sk_write_queue)) != nullptr)
		sk_wmem_free_skb(sk, skb);
	sk_mem_reclaim(sk);
	__skb_queue_purge(&tp->out_of_order_queue);
	__skb_queue_purge(&sk->sk_async_wait_queue);

	inet->dport = 0;
	// An address the user bound stays; one chosen by the route is cleared so that the next connect
	// can pick anew.
	if (!(sk->sk_userlocks & SOCK_BINDADDR_LOCK)) {
		inet->saddr = inet->rcv_saddr = 0;
		// An IPv6 socket's chosen addresses go too, or the next connect would keep them.
		if (sk->sk_family == AF_INET6 && inet6_sk(sk)) {
			memset(&inet6_sk(sk)->saddr, 0, sizeof(in6_addr));
			memset(&inet6_sk(sk)->rcv_saddr, 0, sizeof(in6_addr));
		}
	}

	sk->sk_shutdown = 0;
	sock_reset_flag(sk, SOCK_DONE);
	tp->srtt = 0;
	// The next connection starts beyond anything the old peer's window could accept, so stray old
	// segments do not fit it. From 5000 with a max_window of 65535 it moves to 70537. A wrap to
	// exactly 0 is changed to 1.
	tp->write_seq += tp->max_window + 2;
	if (tp->write_seq == 0)
		tp->write_seq = 1;
	icsk->icsk_backoff = 0;
	tp->snd_cwnd = 2;
	icsk->icsk_probes_out = 0;
	tp->packets_out = 0;
	tp->snd_ssthresh = INFINITE_SSTHRESH;
	tp->snd_cwnd_cnt = 0;
	tp->bytes_acked = 0;
	tp->advmss = 65535;
	tcp_set_ca_state(sk, TCP_CA_Open);
	tcp_clear_retrans(tp);
	inet_csk_delack_init(sk);
	// Both pointed into the write queue freed above. They must be null, as write_queue_append
	// tests them to recognise an empty queue.
	sk->sk_send_head = nullptr;
	tp->highest_sack = nullptr;
	memset(&tp->rx_opt, 0, sizeof(tp->rx_opt));
	sk_dst_reset(sk);

	WARN_ON(inet->num && !icsk->icsk_bind_hash);

	sk->sk_error_report(sk);
	return 0;
}

// Options of other levels belong to the address family, whose handler was set with the socket's
// operations.
int tcp_setsockopt(sock *sk, int level, int optname, char __user *optval, unsigned int optlen)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (level != SOL_TCP)
		return icsk->icsk_af_ops->setsockopt(sk, level, optname, optval, optlen);
	return do_tcp_setsockopt(sk, level, optname, optval, optlen);
}

int tcp_getsockopt(sock *sk, int level, int optname, char __user *optval, int __user *optlen)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (level != SOL_TCP)
		return icsk->icsk_af_ops->getsockopt(sk, level, optname, optval, optlen);
	return do_tcp_getsockopt(sk, level, optname, optval, optlen);
}

void tcp_get_info(sock *sk, tcp_info *info)
{
	const tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	u32 now = tcp_clock();
	// Clearing the whole structure first gives fields not set below a defined value, which matters
	// as it is copied to user space. It also lets the option bits be added with OR.
	memset(info, 0, sizeof(*info));

	info->tcpi_state = sk->sk_state;
	info->tcpi_ca_state = icsk->icsk_ca_state;
	info->tcpi_retransmits = icsk->icsk_retransmits;
	info->tcpi_probes = icsk->icsk_probes_out;
	info->tcpi_backoff = icsk->icsk_backoff;
	if (tp->rx_opt.tstamp_ok)
		info->tcpi_options |= TCPI_OPT_TIMESTAMPS;
	if (tcp_is_sack(tp))
		info->tcpi_options |= TCPI_OPT_SACK;
	if (tp->rx_opt.wscale_ok) {
		info->tcpi_options |= TCPI_OPT_WSCALE;
		info->tcpi_snd_wscale = tp->rx_opt.snd_wscale;
		info->tcpi_rcv_wscale = tp->rx_opt.rcv_wscale;
	}
	if (tp->ecn_flags & TCP_ECN_OK)
		info->tcpi_options |= TCPI_OPT_ECN;

	info->tcpi_rto = jiffies_to_usecs(icsk->icsk_rto);
	info->tcpi_ato = jiffies_to_usecs(icsk->icsk_ack.ato);
	info->tcpi_snd_mss = tp->mss_cache;
	info->tcpi_rcv_mss = icsk->icsk_ack.rcv_mss;

	// A listener has no packets in flight, so the two fields carry the length of its accept queue
	// and the limit of it instead.
	if (sk->sk_state == TCP_LISTEN) {
		info->tcpi_unacked = sk->sk_ack_backlog;
		info->tcpi_sacked = sk->sk_max_ack_backlog;
	} else {
		info->tcpi_unacked = tp->packets_out;
		info->tcpi_sacked = tp->sacked_out;
	}
	info->tcpi_lost = tp->lost_out;
	info->tcpi_retrans = tp->retrans_out;
	info->tcpi_fackets = tp->fackets_out;

	// The differences are taken in 32 bits, so they stay right when the tick counter wraps.
	info->tcpi_last_data_sent = jiffies_to_msecs(now - tp->lsndtime);
	info->tcpi_last_data_recv = jiffies_to_msecs(now - icsk->icsk_ack.lrcvtime);
	info->tcpi_last_ack_recv = jiffies_to_msecs(now - tp->rcv_tstamp);

	info->tcpi_pmtu = icsk->icsk_pmtu_cookie;
	info->tcpi_rcv_ssthresh = tp->rcv_ssthresh;
	// srtt is stored as eight times the round-trip time and mdev as four times the deviation; the
	// shifts take the scale out. A stored value worth 800 microseconds is reported as 100.
	info->tcpi_rtt = jiffies_to_usecs(tp->srtt) >> 3;
	info->tcpi_rttvar = jiffies_to_usecs(tp->mdev) >> 2;
	info->tcpi_snd_ssthresh = tp->snd_ssthresh;
	info->tcpi_snd_cwnd = tp->snd_cwnd;
	info->tcpi_advmss = tp->advmss;
	info->tcpi_reordering = tp->reordering;

	info->tcpi_rcv_rtt = jiffies_to_usecs(tp->rcv_rtt_est.rtt) >> 3;
	info->tcpi_rcv_space = (u32)tp->rcvq_space.space;
	info->tcpi_total_retrans = tp->total_retrans;
}

// Size of the established table as given at boot; 0 leaves the choice to the amount of memory.
unsigned long thash_entries;

// Sets up the counters, hash tables and limits at boot. The order matters: the bind table takes
// its size from the established table, and the socket limits are fractions of it. A failure here
// panics, since TCP cannot run without these.
void tcp_init(void)
{
	if (percpu_counter_init(&tcp_sockets_allocated, 0))
		panic("TCP: failed to count sockets\n");
	// The host's beancounter was made before per-CPU counters could be.
	if (!ub0.spriv.ubp_orphan_count.counters && percpu_counter_init(&ub0.spriv.ubp_orphan_count, 0))
		panic("TCP: failed to count orphans\n");
	__atomic_store_n(&tcp_orphan_count.counter, 0, __ATOMIC_RELAXED);

	tcp_hashinfo.bind_bucket_cachep = kmem_cache_create("tcp_bind_bucket", sizeof(inet_bind_bucket), 0,
							    SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_UBC, nullptr);

	unsigned int shift, mask;
	// The scale is the power of two of memory bytes for each bucket: one per 8 KB from 128 * 1024
	// pages up, one per 32 KB on smaller machines.
	int scale = totalram_pages >= 128 * 1024 ? 13 : 15;
	tcp_hashinfo.ehash = (inet_ehash_bucket *)alloc_large_system_hash(
		"TCP established", sizeof(inet_ehash_bucket), thash_entries, scale, 0, &shift, &mask,
		thash_entries ? 0 : 512 * 1024);
	tcp_hashinfo.ehash_size = 1U << shift;
	for (unsigned int i = 0; i < tcp_hashinfo.ehash_size; i++) {
		// The end marker of each chain carries the bucket's number. A reader without a lock can
		// tell from it that an entry moved under it and it finished on another chain, and start
		// over.
		INIT_HLIST_NULLS_HEAD(&tcp_hashinfo.ehash[i].chain, i);
		INIT_HLIST_NULLS_HEAD(&tcp_hashinfo.ehash[i].twchain, i);
	}
	// More processors get more locks, so that they collide less. Each count is a power of two,
	// because ehash_locks_mask picks the lock by masking the hash, and several buckets share one
	// lock.
	unsigned int locks = nr_cpu_ids < 4 ? 256 : nr_cpu_ids < 8 ? 512 : nr_cpu_ids < 16 ? 1024 : nr_cpu_ids < 32 ? 2048 : 4096;
	tcp_hashinfo.ehash_locks = (spinlock_t *)kmalloc(locks * sizeof(spinlock_t), GFP_KERNEL);
	if (!tcp_hashinfo.ehash_locks)
		panic("TCP: failed to alloc ehash_locks");
	for (unsigned int i = 0; i < locks; i++)
		spin_lock_init(&tcp_hashinfo.ehash_locks[i]);
	tcp_hashinfo.ehash_locks_mask = locks - 1;

	tcp_hashinfo.bhash = (inet_bind_hashbucket *)alloc_large_system_hash(
		"TCP bind", sizeof(inet_bind_hashbucket), tcp_hashinfo.ehash_size, scale, 0, &shift, &mask, 64 * 1024);
	tcp_hashinfo.bhash_size = 1U << shift;
	for (unsigned int i = 0; i < tcp_hashinfo.bhash_size; i++) {
		spin_lock_init(&tcp_hashinfo.bhash[i].lock);
		tcp_hashinfo.bhash[i].chain.first = nullptr;
	}

	int established = (int)tcp_hashinfo.ehash_size;
	// With 524288 buckets this allows 262144 time-wait entries, as many orphans, and a SYN backlog
	// of 2048.
	tcp_death_row.sysctl_max_tw_buckets = established / 2;
	sysctl_tcp_max_orphans = established / 2;
	sysctl_tcp_max_syn_backlog = max(128, established / 256);

	// Memory limits in pages from the memory outside high memory.
	unsigned long pages = totalram_pages - totalhigh_pages;
	// The share of memory grows with its size, up to 65536 pages where it reaches one half. With
	// 262144 pages it is 256 * 1024 / 2 = 131072. Dividing before multiplying keeps the product
	// small.
	unsigned long limit = (min(pages, 65536UL) / 256) * (pages / 256) / 2;
	limit = max(limit, 128UL);
	// The highest limit below is one and a half times this value: 1073741820 at the cap, which
	// still fits an int.
	limit = min(limit, 715827882UL);
	sysctl_tcp_mem[0] = (int)(limit / 4 * 3);
	sysctl_tcp_mem[1] = (int)limit;
	sysctl_tcp_mem[2] = sysctl_tcp_mem[0] * 2;
	// On large machines the three limits are drawn to within 4096 pages of each other. From 98304,
	// 131072 and 196608 the middle one becomes 192512 and then the lowest 188416. The middle one
	// must be moved first, since the lowest is measured against it.
	if (sysctl_tcp_mem[2] - sysctl_tcp_mem[1] > 4096)
		sysctl_tcp_mem[1] = sysctl_tcp_mem[2] - 4096;
	if (sysctl_tcp_mem[1] - sysctl_tcp_mem[0] > 4096)
		sysctl_tcp_mem[0] = sysctl_tcp_mem[1] - 4096;
	// Shifting pages by 5 gives one 128th of the memory in bytes when pages are 4 KB. A middle
	// limit of 192512 gives 6160384, which the 4 MB cap cuts to 4194304. It bounds the largest
	// buffer a single socket may grow to.
	int max_share = (int)min(4UL * 1024 * 1024, (unsigned long)sysctl_tcp_mem[1] << 5);
	sysctl_tcp_wmem[0] = SK_MEM_QUANTUM;
	sysctl_tcp_wmem[1] = 16 * 1024;
	sysctl_tcp_wmem[2] = max(64 * 1024, max_share);
	sysctl_tcp_rmem[0] = SK_MEM_QUANTUM;
	sysctl_tcp_rmem[1] = 87380;
	sysctl_tcp_rmem[2] = max(87380, max_share);

	printk(KERN_INFO "TCP: Hash tables configured (established %d bind %d)\n", tcp_hashinfo.ehash_size,
	       tcp_hashinfo.bhash_size);
	tcp_register_congestion_control(&tcp_reno);
}
}

static int set_thash_entries(char *str)
{
	if (!str)
		return 0;
	// Base 0 lets the boot parameter be given in decimal, octal or hexadecimal.
	thash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("thash_entries=", set_thash_entries);
