// Socket and socket-buffer accounting: socket counts, send reserves charged ahead and shared
// fairly above the barrier, receive charges with their own reserve, the queue of sockets waiting
// for send space, and the orphan limits. Counts and buffers are charged on the top beancounter
// under its lock; the levels below get the same amounts forced.
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/net.h>
#include <quorv/percpu_counter.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>

namespace {

// Reserves a new TCP socket tries to take on a roomy beancounter.
constexpr unsigned long UB_TCP_SND_INIT = 0x4320;
constexpr unsigned long UB_TCP_RCV_INIT = 0x4000;
// Below this barrier (and above an eighth of it) space is given back for real at once.
constexpr unsigned long UB_ROOMY_BARRIER = 0xfffff;
// One page costs this much wherever it is counted: per fragment in skb_charge_fullsize, and in the
// page charge and detach below. The values must agree or a page's charge and release would not
// balance.
constexpr unsigned long UB_PAGE_CHARGE = 4096;
// The least reserve ub_sock_tcp_chargepage must obtain by the normal rules before it forces the
// rest of a page.
constexpr unsigned long UB_PAGE_MIN_RESERVE = 1632;

// ub_sock_uncharge picks the resources to release by this test, so it has to match the one
// ub_sock_charge applies to family and type.
bool is_tcp(const sock *sk)
{
	return (sk->sk_family == AF_INET || sk->sk_family == AF_INET6) && sk->sk_type == SOCK_STREAM;
}

bool is_netlink(const sock *sk) { return sk->sk_family == AF_NETLINK; }

// Names the socket count whose limit divides the room above a buffer's barrier.
int count_resource(int bufid) { return bufid == UB_TCPSNDBUF ? UB_NUMTCPSOCK : UB_NUMOTHERSOCK; }

list_head *wait_list(user_beancounter *top, int bufid)
{
	if (bufid == UB_TCPSNDBUF)
		return &top->spriv.ubp_tcp_socks;
	BUG_ON(bufid != UB_OTHERSOCKBUF);
	return &top->spriv.ubp_other_socks;
}

void note_held(ubparm *p)
{
	if (p->held > p->maxheld)
		p->maxheld = p->held;
	if (p->held < p->minheld)
		p->minheld = p->held;
}

// Returned space stays with the socket while the beancounter has plenty of room.
bool give_back_for_real(const user_beancounter *top, int res)
{
	// With a barrier of 8388608, space is returned for real once more than 1048576 bytes are held.
	// Below that the socket keeps it as reserve.
	const ubparm &p = top->ub_parms[res];
	return p.held > p.barrier / 8 || p.barrier <= UB_ROOMY_BARRIER;
}

void mark_nospace(sock *sk)
{
	// A sock can be without its socket here, and then there are no flags to set.
	if (sk->sk_socket) {
		set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
	}
}

// Grows the write reserve to size on the top (its lock held); *added is what was charged.
int makewreserv_locked(user_beancounter *top, sock *sk, int bufid, unsigned long size, unsigned long *added)
{
	sock_beancounter *skbc = &sk->sk_bc;
	*added = 0;
	// Success with *added at 0 tells the callers that there is nothing to charge on the lower
	// levels.
	if (skbc->poll_reserv >= size)
		return 0;
	unsigned long more = size - skbc->poll_reserv;
	ubparm *p = &top->ub_parms[bufid];
	const ubparm *s = &top->ub_parms[count_resource(bufid)];
	unsigned long over = 0;
	// Counted first and tested afterwards, so the comparisons below see the new total. The fail
	// path takes it back.
	p->held += more;
	if (p->held > p->barrier) {
		// Netlink sockets get no room above the barrier and have no share in ub_wcharged, so the
		// release paths leave that field alone for them.
		if (is_netlink(sk))
			goto fail;
		// The whole increase counts towards the share, even when just its last bytes cross the
		// barrier. With a barrier of 1000000, a limit of 2000000 and a socket limit of 100, a
		// socket may have 10000 bytes in ub_wcharged: 10000 * 100 fills the room exactly, and
		// 10001 is refused.
		over = more;
		skbc->ub_wcharged += over;
		// Above the barrier each socket holds at most its share of the room up to the limit;
		// in 64 bits, as a container's socket limit times a charge overflows a long.
		if ((u64)p->barrier + (u64)skbc->ub_wcharged * s->limit > p->limit)
			goto fail;
	}
	// The share test does not bound the total by itself, since forced charges also raise held.
	if (p->held > p->limit)
		goto fail;
	// Recorded after the last test, so a refused request does not show up in maxheld.
	note_held(p);
	skbc->poll_reserv = size;
	*added = more;
	return 0;

fail:
	// A refusal takes back all it counted, the share above the barrier too.
	skbc->ub_wcharged -= over;
	p->failcnt++;
	p->held -= more;
	mark_nospace(sk);
	return -ENOMEM;
}

// Wakes the sockets waiting on the list of bufid whose reserve can now grow; the top's lock is
// held and *flags are the interrupt flags it was taken with.
void wake_waiting_locked(user_beancounter *top, int bufid, unsigned long *flags)
{
	// The list is served from its head, and the head is read afresh on each turn because the lock
	// is dropped inside the loop. The flags go through a pointer since each retaking of the lock
	// saves them anew for the caller's final restore.
	list_head *head = wait_list(top, bufid);
	while (!list_empty(head)) {
		sock_beancounter *skbc = container_of_member(head->next, &sock_beancounter::ub_sock_list);
		sock *sk = container_of_member(skbc, &sock::sk_bc);
		// No socket is attached any more, so the entry leaves the list without a wake-up.
		if (!sk->sk_socket) {
			list_del_init(&skbc->ub_sock_list);
			continue;
		}
		unsigned long added;
		// The first waiter that cannot be served ends the walk, even if a smaller request behind
		// it would fit, which keeps the order of arrival. A served waiter already owns its reserve
		// when it wakes, so its retry finds enough and charges nothing.
		if (makewreserv_locked(top, sk, bufid, skbc->ub_waitspc, &added))
			break;
		list_del_init(&skbc->ub_sock_list);
		// The socket is off the list and the lock is about to go, so this reference is what keeps
		// it until the callback and the lower-level charge are done.
		sock_hold(sk);
		// The callback runs without ub_lock, so it may call back into functions here that take the
		// lock.
		spin_unlock_irqrestore(&top->ub_lock, *flags);
		read_lock(&sk->sk_callback_lock);
		if (sk->sk_write_space)
			sk->sk_write_space(sk);
		read_unlock(&sk->sk_callback_lock);
		if (skbc->ub != top && added)
			__charge_beancounter_notop(skbc->ub, bufid, added);
		sock_put(sk);
		spin_lock_irqsave(&top->ub_lock, *flags);
	}
}

// Gives size bytes back to the reserve; what exceeds keep leaves the socket for real.
void do_ret_wreserv(sock *sk, int bufid, unsigned long size, unsigned long keep)
{
	sock_beancounter *skbc = &sk->sk_bc;
	user_beancounter *top = top_beancounter(skbc->ub);
	unsigned long excess = 0;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	skbc->poll_reserv += size;
	if (skbc->poll_reserv > keep) {
		// With a reserve of 3000, 4096 returned and keep at 3000, the reserve reaches 7096 and
		// 4096 leaves the socket.
		excess = skbc->poll_reserv - keep;
		// The excess can include bytes charged below the barrier, which were not added to
		// ub_wcharged, so the subtraction stops at 0.
		if (!is_netlink(sk))
			skbc->ub_wcharged = skbc->ub_wcharged > excess ? skbc->ub_wcharged - excess : 0;
		skbc->poll_reserv = keep;
		__uncharge_beancounter_locked(top, bufid, excess);
		// Comes after the uncharge, as the waiters need the freed room. It may drop and retake the
		// lock, so the excess was settled beforehand.
		wake_waiting_locked(top, bufid, &flags);
	}
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (excess)
		__uncharge_beancounter_notop(skbc->ub, bufid, excess);
}

// Charges the socket count, and a TCP socket's first reserves when the beancounter is roomy.
int sock_charge(sock *sk, int res)
{
	sock_beancounter *skbc = &sk->sk_bc;
	*skbc = {};
	INIT_LIST_HEAD(&skbc->ub_sock_list);
	user_beancounter *ub = current->exec_ub;
	// skbc->ub stays null, and the functions below take that as a socket that is not accounted.
	if (!ub)
		return 0;
	user_beancounter *top = top_beancounter(ub);
	unsigned long snd = 0, rcv = 0;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	// Just the socket count can refuse the socket; the first reserves are taken if they fit and
	// skipped otherwise.
	if (__charge_beancounter_locked(top, res, 1, UB_HARD)) {
		spin_unlock_irqrestore(&top->ub_lock, flags);
		return -ENOMEM;
	}
	if (res == UB_NUMTCPSOCK) {
		auto try_reserve = [top](int r, unsigned long amount) -> unsigned long {
			ubparm *p = &top->ub_parms[r];
			// The same bounds as in give_back_for_real. With a barrier of 8388608 an eighth is
			// 1048576, so the send reserve of 17184 is taken while at most 1031392 bytes are held.
			if (p->held + amount > p->barrier / 8 || p->barrier <= UB_ROOMY_BARRIER)
				return 0;
			p->held += amount;
			note_held(p);
			return amount;
		};
		snd = try_reserve(UB_TCPSNDBUF, UB_TCP_SND_INIT);
		rcv = try_reserve(UB_TCPRCVBUF, UB_TCP_RCV_INIT);
		// An even part of the receive barrier per TCP socket. The new socket is already in held: a
		// barrier of 1000000 with 9 held gives 100000.
		top->spriv.ubp_rmem_thres =
			top->ub_parms[UB_TCPRCVBUF].barrier / (top->ub_parms[UB_NUMTCPSOCK].held + 1);
	}
	spin_unlock_irqrestore(&top->ub_lock, flags);
	__charge_beancounter_notop(ub, res, 1);
	if (snd)
		__charge_beancounter_notop(ub, UB_TCPSNDBUF, snd);
	if (rcv)
		__charge_beancounter_notop(ub, UB_TCPRCVBUF, rcv);
	skbc->poll_reserv = snd;
	skbc->forw_space = rcv;
	// This reference is dropped by ub_sock_uncharge, and setting the pointer is what makes the
	// socket accounted.
	skbc->ub = get_beancounter(ub);
	return 0;
}

// The orphan count, never negative: summed over the CPUs, as the per-CPU parts can hide up to
// a batch each and the limits are small in a container.
long orphans_of(percpu_counter *c)
{
	// The sum over the CPUs can be briefly below zero while others update it, so it is cut off at
	// 0 before callers turn it into an unsigned value.
	long n = c->counters ? (long)percpu_counter_sum(c) : (long)c->count;
	return n < 0 ? 0 : n;
}

void orphan_add(percpu_counter *c, long n)
{
	if (c->counters) {
		percpu_counter_add(c, n);
	} else {
		// The host's counter before per-CPU memory was there.
		spin_guard guard(&c->lock);
		c->count += n;
	}
}

// The protocol's own count of orphans, for sockets no beancounter accounts.
atomic_t *proto_orphans(sock *sk) { return (atomic_t *)sk->sk_prot->orphan_count; }

// The start of a TCP buffer's charge to its socket's top beancounter.
struct tcp_charge {
	// Still locked when tcp_charge_from_room returns false, and already unlocked when it returns
	// true.
	user_beancounter *top;
	unsigned long size;
	// The interrupt flags the caller must restore when it unlocks top.
	unsigned long flags;
};

// Serves the buffer from the socket's prepaid room (poll_reserv when sending, forw_space when
// receiving) when that covers it: true, the buffer marked as charged. Otherwise false, with
// the top beancounter locked for the caller to charge it.
bool tcp_charge_from_room(sock *sk, sk_buff *skb, unsigned long sock_beancounter::*room, int resource,
			  tcp_charge &c)
{
	c.size = skb_charge_fullsize(skb);
	c.top = top_beancounter(sk->sk_bc.ub);
	spin_lock_irqsave(&c.top->ub_lock, c.flags);
	unsigned long &left = sk->sk_bc.*room;
	// All or nothing: room that is too small stays untouched and the caller charges the full size.
	// Room that fits exactly is used up to 0.
	if (left < c.size)
		return false;
	left -= c.size;
	spin_unlock_irqrestore(&c.top->ub_lock, c.flags);
	// Only the record is written here, because the bytes were charged when the room was filled.
	ub_skb_set_charge(skb, sk, c.size, resource);
	return true;
}
}  // namespace

extern "C" {
user_beancounter *ub_sock_top(const sock *sk) { return sk->sk_bc.ub ? top_beancounter(sk->sk_bc.ub) : nullptr; }

// Sums the charge for the linear area by its allocated length, the page fragments, and each buffer
// on the fragment list by recursion.
unsigned long skb_charge_fullsize(const sk_buff *skb)
{
	unsigned long size = skb_charge_size_const((unsigned int)(skb->end - skb->head));
	const skb_shared_info *shinfo = skb_shinfo(skb);
	// A fragment counts as a full page however few bytes it holds: 3 fragments add 12288.
	size += UB_PAGE_CHARGE * shinfo->nr_frags;
	for (const sk_buff *frag = shinfo->frag_list; frag; frag = frag->next)
		size += skb_charge_fullsize(frag);
	return size;
}

int ub_sock_charge(sock *sk, int family, int type)
{
	if ((family == AF_INET || family == AF_INET6) && type == SOCK_STREAM)
		return ub_tcp_sock_charge(sk);
	return ub_other_sock_charge(sk);
}

int ub_tcp_sock_charge(sock *sk) { return sock_charge(sk, UB_NUMTCPSOCK); }

int ub_other_sock_charge(sock *sk) { return sock_charge(sk, UB_NUMOTHERSOCK); }

// Returns the socket's unused reserves and its count, on the top under the lock and on the lower
// levels after it. Buffers still charged keep their own records and are released by
// ub_skb_uncharge.
void ub_sock_uncharge(sock *sk)
{
	sock_beancounter *skbc = &sk->sk_bc;
	user_beancounter *ub = skbc->ub;
	if (!ub)
		return;
	bool tcp = is_tcp(sk);
	int snd = tcp ? UB_TCPSNDBUF : UB_OTHERSOCKBUF;
	int rcv = tcp ? UB_TCPRCVBUF : UB_DGRAMRCVBUF;
	int count = tcp ? UB_NUMTCPSOCK : UB_NUMOTHERSOCK;
	user_beancounter *top = top_beancounter(ub);
	unsigned long poll = skbc->poll_reserv, forw = skbc->forw_space;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	// The list head is inside the top beancounter, so the socket has to leave it before the
	// reference goes.
	if (!list_empty(&skbc->ub_sock_list))
		list_del_init(&skbc->ub_sock_list);
	__uncharge_beancounter_locked(top, snd, poll);
	__uncharge_beancounter_locked(top, rcv, forw);
	__uncharge_beancounter_locked(top, count, 1);
	if (!is_netlink(sk))
		skbc->ub_wcharged = skbc->ub_wcharged > poll ? skbc->ub_wcharged - poll : 0;
	// What remains was charged above the barrier and not returned by now. It is logged and
	// cleared.
	if (skbc->ub_wcharged) {
		printk(KERN_WARNING "ub_sock_uncharge: wch=%lu for ub %p (%d).\n", skbc->ub_wcharged, top,
		       (int)top->ub_uid);
		skbc->ub_wcharged = 0;
	}
	skbc->poll_reserv = 0;
	skbc->forw_space = 0;
	spin_unlock_irqrestore(&top->ub_lock, flags);
	__uncharge_beancounter_notop(ub, snd, poll);
	__uncharge_beancounter_notop(ub, rcv, forw);
	__uncharge_beancounter_notop(ub, count, 1);
	skbc->ub = nullptr;
	// Last, because the lower-level uncharges above still walk up from ub.
	put_beancounter(ub);
}

// Takes a socket that no longer waits for send space off the list; one that is not queued is left
// alone.
void ub_sock_sndqueuedel(sock *sk)
{
	sock_beancounter *skbc = &sk->sk_bc;
	if (!skbc->ub)
		return;
	user_beancounter *top = top_beancounter(skbc->ub);
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	if (!list_empty(&skbc->ub_sock_list))
		list_del_init(&skbc->ub_sock_list);
	spin_unlock_irqrestore(&top->ub_lock, flags);
}

// Fills the reserve up to size but takes nothing out of it, unlike ub_sock_get_wreserv.
int ub_sock_make_wreserv(sock *sk, int bufid, unsigned long size)
{
	sock_beancounter *skbc = &sk->sk_bc;
	if (!skbc->ub)
		return 0;
	user_beancounter *top = top_beancounter(skbc->ub);
	unsigned long added;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	int err = makewreserv_locked(top, sk, bufid, size, &added);
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (added)
		__charge_beancounter_notop(skbc->ub, bufid, added);
	return err;
}

int ub_sock_get_wreserv(sock *sk, int bufid, unsigned long size)
{
	sock_beancounter *skbc = &sk->sk_bc;
	if (!skbc->ub)
		return 0;
	user_beancounter *top = top_beancounter(skbc->ub);
	unsigned long added = 0;
	int err = 0;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	// The reserve is raised to exactly size and then spent. With 1000 in reserve and 4096 asked,
	// 3096 is charged and 0 remains; with 5000 in reserve nothing is charged and 904 remains.
	if (skbc->poll_reserv < size)
		err = makewreserv_locked(top, sk, bufid, size, &added);
	if (!err)
		skbc->poll_reserv -= size;
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (added)
		__charge_beancounter_notop(skbc->ub, bufid, added);
	return err;
}

int ub_sock_getwres_other(sock *sk, unsigned long size)
{
	return ub_sock_get_wreserv(sk, UB_OTHERSOCKBUF, size);
}

void ub_sock_ret_wreserv(sock *sk, int bufid, unsigned long size, unsigned long keep)
{
	sock_beancounter *skbc = &sk->sk_bc;
	if (!skbc->ub)
		return;
	user_beancounter *top = top_beancounter(skbc->ub);
	{
		unsigned long flags;
		spin_lock_irqsave(&top->ub_lock, flags);
		// While there is plenty of room, keep is ignored and the whole size stays with the socket.
		// The lock is released before do_ret_wreserv takes it again, so the answer may be out of
		// date by then, which affects just how much reserve the socket holds.
		bool keep_all = !give_back_for_real(top, bufid);
		if (keep_all)
			skbc->poll_reserv += size;
		spin_unlock_irqrestore(&top->ub_lock, flags);
		if (keep_all)
			return;
	}
	do_ret_wreserv(sk, bufid, size, keep);
}

// Skips the test for plenty of room that ub_sock_ret_wreserv makes: whatever exceeds keep leaves
// the socket at once.
void ub_sock_retwres_other(sock *sk, unsigned long size, unsigned long keep)
{
	if (!sk->sk_bc.ub)
		return;
	do_ret_wreserv(sk, UB_OTHERSOCKBUF, size, keep);
}

// Tries to grow the reserve and, on refusal, queues the socket for wake_waiting_locked. It stays
// queued until it is served, found without a socket, or removed by ub_sock_sndqueuedel or
// ub_sock_uncharge.
int ub_sock_snd_queue_add(sock *sk, int bufid, unsigned long size)
{
	sock_beancounter *skbc = &sk->sk_bc;
	if (!skbc->ub)
		return 0;
	user_beancounter *top = top_beancounter(skbc->ub);
	list_head *head = wait_list(top, bufid);
	unsigned long added;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	int err = makewreserv_locked(top, sk, bufid, size, &added);
	if (err) {
		skbc->ub_waitspc = size;
		// A socket already waiting keeps its place and just has its wanted size updated; adding it
		// twice would corrupt the list.
		if (list_empty(&skbc->ub_sock_list))
			list_add_tail(&skbc->ub_sock_list, head);
	}
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (added)
		__charge_beancounter_notop(skbc->ub, bufid, added);
	// The caller may have marked itself as sleeping before this attempt, and with the space in
	// hand it must not sleep.
	if (!err)
		__set_current_state(TASK_RUNNING);
	return err;
}

// Returns just the time left. Success, shutdown, a socket error and a signal are not told apart,
// so the caller has to check for them itself.
long ub_sock_wait_for_space(sock *sk, long timeo, unsigned long size)
{
	DEFINE_WAIT(wait);
	for (;;) {
		// The task is on the wait queue and marked as sleeping before the attempt, so a wake-up
		// between the attempt and schedule_timeout is not lost.
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		if (!ub_sock_snd_queue_add(sk, UB_OTHERSOCKBUF, size))
			break;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			break;
		if (sk->sk_err)
			break;
		if (signal_pending(current) || !timeo)
			break;
		timeo = schedule_timeout(timeo);
	}
	finish_wait(sk->sk_sleep, &wait);
	return timeo;
}

int ub_sock_tcp_chargesend(sock *sk, sk_buff *skb, int strict)
{
	sock_beancounter *skbc = &sk->sk_bc;
	tcp_charge c;
	// On false from tcp_charge_from_room the top is locked, and each path below has to unlock it.
	if (!skbc->ub || tcp_charge_from_room(sk, skb, &sock_beancounter::poll_reserv, UB_TCPSNDBUF, c))
		return 0;
	if (__charge_beancounter_locked(c.top, UB_TCPSNDBUF, c.size, (enum ub_severity)strict)) {
		spin_unlock_irqrestore(&c.top->ub_lock, c.flags);
		return -ENOMEM;
	}
	// Tested after the charge, so a buffer that crosses the barrier counts in full towards the
	// socket's share. This path applies no share test of its own.
	const ubparm &p = c.top->ub_parms[UB_TCPSNDBUF];
	if (p.held > p.barrier)
		skbc->ub_wcharged += c.size;
	spin_unlock_irqrestore(&c.top->ub_lock, c.flags);
	__charge_beancounter_notop(skbc->ub, UB_TCPSNDBUF, c.size);
	ub_skb_set_charge(skb, sk, c.size, UB_TCPSNDBUF);
	return 0;
}

int ub_sock_tcp_chargepage(sock *sk)
{
	sock_beancounter *skbc = &sk->sk_bc;
	if (!skbc->ub)
		return 0;
	// The normal way, with a full page taken from the reserve. What follows runs after a refusal.
	if (!ub_sock_get_wreserv(sk, UB_TCPSNDBUF, UB_PAGE_CHARGE))
		return 0;
	user_beancounter *top = top_beancounter(skbc->ub);
	unsigned long added, forced = 0;
	unsigned long flags;
	spin_lock_irqsave(&top->ub_lock, flags);
	int err = makewreserv_locked(top, sk, UB_TCPSNDBUF, UB_PAGE_MIN_RESERVE, &added);
	if (!err) {
		// If the small reserve was granted, the page goes through and the rest is forced. From an
		// empty reserve, 1632 is granted and 2464 forced; from 3000, nothing is added and 1096
		// forced. The lock was free in between, so the reserve may also have grown enough by
		// itself.
		if (skbc->poll_reserv < UB_PAGE_CHARGE) {
			forced = UB_PAGE_CHARGE - skbc->poll_reserv;
			(void)__charge_beancounter_locked(top, UB_TCPSNDBUF, forced, UB_FORCE);
			skbc->poll_reserv += forced;
		}
		skbc->poll_reserv -= UB_PAGE_CHARGE;
	}
	spin_unlock_irqrestore(&top->ub_lock, flags);
	if (added + forced)
		__charge_beancounter_notop(skbc->ub, UB_TCPSNDBUF, added + forced);
	return err;
}

void ub_sock_tcp_detachpage(sock *sk)
{
	if (!sk->sk_bc.ub)
		return;
	sk_buff *last = sk->sk_write_queue.prev;
	// An empty queue points back to its own head, which is not a buffer. Otherwise the page's
	// charge moves to the last buffer's record and is released with that buffer; no counter
	// changes.
	if (last != (sk_buff *)&sk->sk_write_queue && last->skb_bc.resource == UB_TCPSNDBUF) {
		last->skb_bc.charged += UB_PAGE_CHARGE;
		return;
	}
	// With the present reserve as keep, the page leaves the socket for real unless there is plenty
	// of room.
	ub_sock_ret_wreserv(sk, UB_TCPSNDBUF, UB_PAGE_CHARGE, sk->sk_bc.poll_reserv);
}

int ub_sock_tcp_chargerecv(sock *sk, sk_buff *skb, int strict)
{
	sock_beancounter *skbc = &sk->sk_bc;
	tcp_charge c;
	if (!skbc->ub || tcp_charge_from_room(sk, skb, &sock_beancounter::forw_space, UB_TCPRCVBUF, c))
		return 0;
	user_beancounter *top = c.top;
	unsigned long size = c.size;
	ubparm *p = &top->ub_parms[UB_TCPRCVBUF];
	p->held += size;
	bool fail = false;
	// A forced charge passes even above the limit and leaves the pressure level as it was.
	if (p->held > p->barrier && strict != UB_FORCE) {
		top->spriv.ubp_rmem_pressure = 2;
		// A socket that already holds data keeps room for every other socket's next segment.
		u64 room = (u64)top->spriv.ubp_maxadvmss * top->ub_parms[UB_NUMTCPSOCK].limit + p->held;
		// Above the barrier, hard charges are refused and soft ones may go on to the limit. With
		// ubp_maxadvmss 1460, 100 sockets and a limit of 1000000, 146000 is set aside: a socket
		// with data queued is refused once held passes 854000, while one with none can still
		// receive.
		fail = strict == UB_HARD || p->held > p->limit ||
		       (room > p->limit && __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED));
	}
	if (fail) {
		p->failcnt++;
		p->held -= size;
	}
	note_held(p);
	spin_unlock_irqrestore(&top->ub_lock, c.flags);
	if (fail)
		return -ENOMEM;
	__charge_beancounter_notop(skbc->ub, UB_TCPRCVBUF, size);
	ub_skb_set_charge(skb, sk, size, UB_TCPRCVBUF);
	return 0;
}

int ub_sockrcvbuf_charge(sock *sk, sk_buff *skb)
{
	if (!sk->sk_bc.ub)
		return 0;
	// TCP may go above the barrier under the rules of ub_sock_tcp_chargerecv; other sockets are
	// charged hard and have no receive reserve.
	if (is_tcp(sk))
		return ub_sock_tcp_chargerecv(sk, skb, UB_SOFT);
	unsigned long size = skb_charge_fullsize(skb);
	if (charge_beancounter(sk->sk_bc.ub, UB_DGRAMRCVBUF, size, UB_HARD))
		return -ENOMEM;
	ub_skb_set_charge(skb, sk, size, UB_DGRAMRCVBUF);
	return 0;
}

int ub_nlrcvbuf_charge(sk_buff *skb, sock *sk)
{
	if (!sk->sk_bc.ub)
		return 0;
	unsigned long size = skb_charge_fullsize(skb);
	// Charged to the resource that also holds non-TCP send space, so freeing the buffer can wake
	// senders waiting for it.
	int err = charge_beancounter(sk->sk_bc.ub, UB_OTHERSOCKBUF, size, UB_HARD);
	if (!err)
		ub_skb_set_charge(skb, sk, size, UB_OTHERSOCKBUF);
	return err;
}

void ub_skb_set_charge(sk_buff *skb, sock *sk, unsigned long size, int resource)
{
	if (!sk->sk_bc.ub)
		return;
	// A buffer has one charge record, so an earlier charge must be released before a new one is
	// written.
	WARN_ON_ONCE(skb->skb_bc.ub != nullptr);
	skb->skb_bc.ub = sk->sk_bc.ub;
	skb->skb_bc.charged = size;
	skb->skb_bc.resource = resource;
	// ub_skb_uncharge finds the socket through this field; an owner already set is kept.
	if (!skb->sk)
		skb->sk = sk;
}

// Releases the charge according to the resource in the record. Space returns to the socket's
// reserve just where the socket is still bound to the beancounter that was charged.
void ub_skb_uncharge(sk_buff *skb)
{
	user_beancounter *ub = skb->skb_bc.ub;
	if (!ub)
		return;
	unsigned long size = skb->skb_bc.charged;
	sock *sk = skb->sk;
	switch (skb->skb_bc.resource) {
	case UB_TCPRCVBUF: {
		user_beancounter *top = top_beancounter(ub);
		unsigned long flags;
		spin_lock_irqsave(&top->ub_lock, flags);
		// ub_sock_uncharge clears the socket's beancounter, so a buffer that outlives it fails
		// this test and is uncharged directly.
		if (!give_back_for_real(top, UB_TCPRCVBUF) && sk && sk->sk_bc.ub == ub) {
			sk->sk_bc.forw_space += size;
			spin_unlock_irqrestore(&top->ub_lock, flags);
			break;
		}
		ubparm *p = &top->ub_parms[UB_TCPRCVBUF];
		// Releasing more than is held would wrap the counter, so it is logged and cut to what is
		// there.
		if (p->held < size) {
			printk(KERN_ERR "Uncharging %d for tcprcvbuf of %p with %lu\n", (int)size, top, p->held);
			size = p->held;
		}
		p->held -= size;
		// The pressure eases in steps. With a barrier of 1000, held up to 750 sets 0 and 751 to
		// 1000 sets 1; above the barrier the level stays as it is.
		if (p->held <= p->barrier - p->barrier / 4)
			top->spriv.ubp_rmem_pressure = 0;
		else if (p->held <= p->barrier)
			top->spriv.ubp_rmem_pressure = 1;
		spin_unlock_irqrestore(&top->ub_lock, flags);
		__uncharge_beancounter_notop(ub, UB_TCPRCVBUF, size);
		break;
	}
	case UB_TCPSNDBUF:
		// The reserve belongs to the socket, so the space can go through it just while the socket
		// is still there with the same beancounter.
		if (sk && sk->sk_bc.ub == ub)
			ub_sock_ret_wreserv(sk, UB_TCPSNDBUF, size, sk->sk_bc.poll_reserv);
		else
			uncharge_beancounter(ub, UB_TCPSNDBUF, size);
		break;
	case UB_OTHERSOCKBUF: {
		user_beancounter *top = top_beancounter(ub);
		unsigned long flags;
		spin_lock_irqsave(&top->ub_lock, flags);
		__uncharge_beancounter_locked(top, UB_OTHERSOCKBUF, size);
		if (sk && sk->sk_bc.ub == ub && !is_netlink(sk))
			sk->sk_bc.ub_wcharged = sk->sk_bc.ub_wcharged > size ? sk->sk_bc.ub_wcharged - size : 0;
		// Runs after the uncharge, in the same locked section, so that waiting senders see the
		// freed space.
		wake_waiting_locked(top, UB_OTHERSOCKBUF, &flags);
		spin_unlock_irqrestore(&top->ub_lock, flags);
		__uncharge_beancounter_notop(ub, UB_OTHERSOCKBUF, size);
		break;
	}
	case UB_DGRAMRCVBUF:
		uncharge_beancounter(ub, UB_DGRAMRCVBUF, size);
		break;
	default:
		return;  // no resource: the record stays as it is
	}
	// An empty record makes a second call return at once.
	skb->skb_bc = {};
}

int ub_too_many_orphans(sock *sk, int shift)
{
	if (sk->sk_bc.ub) {
		user_beancounter *top = top_beancounter(sk->sk_bc.ub);
		// A quarter of the TCP socket barrier may be orphans, and shift makes the test stricter.
		// With a barrier of 400 the answer is yes from 100 orphans at shift 0, and from 50 at
		// shift 1.
		unsigned long limit = top->ub_parms[UB_NUMTCPSOCK].barrier / 4;
		if (((unsigned long)orphans_of(&top->spriv.ubp_orphan_count) << shift) >= limit)
			return 1;
	}
	long orphans;
	if (sk->sk_bc.ub)
		orphans = orphans_of(&top_beancounter(sk->sk_bc.ub)->spriv.ubp_orphan_count);
	else if (atomic_t *c = proto_orphans(sk))
		orphans = max(__atomic_load_n(&c->counter, __ATOMIC_RELAXED), 0);
	else
		orphans = 0;
	// The second test compares the same count with the system-wide maximum, where reaching it
	// exactly is still allowed.
	if (((unsigned long)orphans << shift) > (unsigned long)sysctl_tcp_max_orphans)
		return 1;
	proto *prot = sk->sk_prot;
	// The last test needs both a socket with more than 2048 bytes queued and a protocol whose
	// memory use is above its highest threshold.
	return sk->sk_wmem_queued > 2048 && prot->memory_allocated && prot->sysctl_mem &&
	       __atomic_load_n(&prot->memory_allocated->counter, __ATOMIC_RELAXED) > prot->sysctl_mem[2];
}

int ub_get_orphan_count(sock *sk)
{
	if (sk->sk_bc.ub)
		return (int)orphans_of(&top_beancounter(sk->sk_bc.ub)->spriv.ubp_orphan_count);
	atomic_t *c = proto_orphans(sk);
	return c ? max(__atomic_load_n(&c->counter, __ATOMIC_RELAXED), 0) : 0;
}

// The counter is chosen by the socket's beancounter here and again in ub_dec_orphan_count. The
// decrement therefore has to come before ub_sock_uncharge clears that pointer, or it would go to
// the protocol's counter instead.
void ub_inc_orphan_count(sock *sk)
{
	if (sk->sk_bc.ub)
		orphan_add(&top_beancounter(sk->sk_bc.ub)->spriv.ubp_orphan_count, 1);
	else if (atomic_t *c = proto_orphans(sk))
		__atomic_add_fetch(&c->counter, 1, __ATOMIC_SEQ_CST);
}

void ub_dec_orphan_count(sock *sk)
{
	if (sk->sk_bc.ub)
		orphan_add(&top_beancounter(sk->sk_bc.ub)->spriv.ubp_orphan_count, -1);
	else if (atomic_t *c = proto_orphans(sk))
		__atomic_sub_fetch(&c->counter, 1, __ATOMIC_SEQ_CST);
}
}
