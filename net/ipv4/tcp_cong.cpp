// TCP congestion control: the registry of algorithms by name, with its default at the head and
// the flag of those any socket may choose; the window growth algorithms share; and Reno, which
// is always there.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/tcp.h>

namespace {
// Keeps one list that writers change under a spinlock and sockets read under RCU, pinning the
// owner's module before they hold an entry beyond the read section. A connection takes that
// reference in tcp_init_congestion_control or tcp_set_congestion_control and drops it in
// tcp_cleanup_congestion_control. The default is a matter of list order, so changing it means
// moving an entry. The growth functions keep no state of their own and count in the socket's
// snd_cwnd_cnt and bytes_acked.
DEFINE_SPINLOCK(tcp_cong_list_lock);
LIST_HEAD(tcp_cong_list);

// Sockets walk the list under RCU: an entry is published complete, and a removed one keeps
// its forward link for readers still on it.
void cong_list_add_tail_rcu(list_head *n, list_head *head)
{
	// Both links are set before the release store makes the entry reachable, so a reader that
	// finds it can walk on.
	n->next = head;
	n->prev = head->prev;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&head->prev->next, n, __ATOMIC_RELEASE);
	head->prev = n;
}

void cong_list_del_rcu(list_head *entry)
{
	entry->next->prev = entry->prev;
	__atomic_store_n(&entry->prev->next, entry->next, __ATOMIC_RELEASE);
}

tcp_congestion_ops *cong_next(list_head *pos)
{
	// The list is circular: coming back to the head is the end of the walk.
	list_head *next = __atomic_load_n(&pos->next, __ATOMIC_ACQUIRE);
	return next == &tcp_cong_list ? nullptr : container_of_member(next, &tcp_congestion_ops::list);
}

tcp_congestion_ops *cong_first(void) { return cong_next(&tcp_cong_list); }

#define for_each_cong(ca) for (tcp_congestion_ops *ca = cong_first(); ca; ca = cong_next(&ca->list))

// The route takes whole TCP segments of the socket's kind and cuts them itself.
bool route_can_gso(const sock *sk)
{
	// Shifted up 16 bits, the GSO type lines up with the capability bits; all of them must be set,
	// and a type of zero gives false.
	int feature = sk->sk_gso_type << 16;
	return feature && (sk->sk_route_caps & feature) == feature;
}

// The algorithm registered under name, or none; under the lock or RCU.
tcp_congestion_ops *tcp_ca_find(const char *name)
{
	for_each_cong(e) {
		if (strcmp(e->name, name) == 0)
			return e;
	}
	return nullptr;
}

void list_names(char *buf, size_t maxlen, bool allowed_only)
{
	size_t offs = 0;
	*buf = '\0';
	rcu_read_lock();
	for_each_cong(ca) {
		if (allowed_only && !(ca->flags & TCP_CONG_NON_RESTRICTED))
			continue;
		// snprintf returns the length it wanted, so offs passes maxlen once a name is cut; without
		// this test maxlen - offs would wrap to a huge size.
		if (offs >= maxlen)
			break;
		offs += snprintf(buf + offs, maxlen - offs, "%s%s", offs == 0 ? "" : " ", ca->name);
	}
	rcu_read_unlock();
}
}  // namespace

extern "C" {
// New sockets point here until they are established: Reno's arithmetic, never registered.
tcp_congestion_ops tcp_init_congestion_ops = {
	.ssthresh = tcp_reno_ssthresh,
	.min_cwnd = tcp_reno_min_cwnd,
	.cong_avoid = tcp_reno_cong_avoid,
	.name = "",
	.owner = nullptr,
};

tcp_congestion_ops tcp_reno = {
	.flags = TCP_CONG_NON_RESTRICTED,
	.ssthresh = tcp_reno_ssthresh,
	.min_cwnd = tcp_reno_min_cwnd,
	.cong_avoid = tcp_reno_cong_avoid,
	.name = "reno",
	.owner = nullptr,
};

int tcp_register_congestion_control(tcp_congestion_ops *ca)
{
	// These two are mandatory; init and release are optional and tested before each call.
	if (!ca->ssthresh || !ca->cong_avoid) {
		printk(KERN_ERR "TCP %s does not implement required ops\n", ca->name);
		return -EINVAL;
	}
	int ret = 0;
	spin_lock(&tcp_cong_list_lock);
	// Search and insertion share one hold of the lock, so two registrations of one name cannot
	// both succeed.
	if (tcp_ca_find(ca->name)) {
		printk(KERN_NOTICE "TCP %s already registered\n", ca->name);
		ret = -EEXIST;
	} else {
		cong_list_add_tail_rcu(&ca->list, &tcp_cong_list);
		printk(KERN_INFO "TCP %s registered\n", ca->name);
	}
	spin_unlock(&tcp_cong_list_lock);
	return ret;
}

void tcp_unregister_congestion_control(tcp_congestion_ops *ca)
{
	spin_lock(&tcp_cong_list_lock);
	cong_list_del_rcu(&ca->list);
	spin_unlock(&tcp_cong_list_lock);
}

void tcp_init_congestion_control(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	// Only a socket still on the placeholder takes the first entry whose module can be pinned; an
	// algorithm chosen earlier stays. If none can be pinned, the placeholder remains.
	if (icsk->icsk_ca_ops == &tcp_init_congestion_ops) {
		rcu_read_lock();
		for_each_cong(ca) {
			if (try_module_get(ca->owner)) {
				icsk->icsk_ca_ops = ca;
				break;
			}
			// An algorithm whose module is on its way out: the next one.
		}
		rcu_read_unlock();
	}
	if (icsk->icsk_ca_ops->init)
		icsk->icsk_ca_ops->init(sk);
}

void tcp_cleanup_congestion_control(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	const tcp_congestion_ops *ca = icsk->icsk_ca_ops;
	// The release hook must run before module_put, as the module's code may go away with its last
	// reference.
	if (ca->release)
		ca->release(sk);
	module_put(ca->owner);
}

int tcp_set_default_congestion_control(const char *name)
{
	int ret = -ENOENT;
	spin_lock(&tcp_cong_list_lock);
	tcp_congestion_ops *ca = tcp_ca_find(name);
	// Loading a module can sleep, so the spinlock is dropped around it; the list may have changed
	// meanwhile, hence the second search.
	if (!ca && capable(CAP_NET_ADMIN)) {
		spin_unlock(&tcp_cong_list_lock);
		request_module("tcp_%s", name);
		spin_lock(&tcp_cong_list_lock);
		ca = tcp_ca_find(name);
	}
	if (ca) {
		ca->flags |= TCP_CONG_NON_RESTRICTED;  // the default is for everyone
		// Another entry is first here, so readers never see an empty list during the move.
		if (cong_first() != ca) {
			cong_list_del_rcu(&ca->list);
			// At the head: published as a tail append would be, after its link is set.
			ca->list.next = tcp_cong_list.next;
			ca->list.prev = &tcp_cong_list;
			__atomic_thread_fence(__ATOMIC_RELEASE);
			tcp_cong_list.next->prev = &ca->list;
			__atomic_store_n(&tcp_cong_list.next, &ca->list, __ATOMIC_RELEASE);
		}
		ret = 0;
	}
	spin_unlock(&tcp_cong_list_lock);
	return ret;
}

void tcp_get_default_congestion_control(char *name)
{
	rcu_read_lock();
	tcp_congestion_ops *ca = cong_first();
	BUG_ON(!ca);
	// The caller's buffer needs TCP_CA_NAME_MAX bytes, because strncpy fills up to that length
	// with zeros.
	strncpy(name, ca->name, TCP_CA_NAME_MAX);
	rcu_read_unlock();
}

void tcp_get_available_congestion_control(char *buf, size_t maxlen) { list_names(buf, maxlen, false); }

void tcp_get_allowed_congestion_control(char *buf, size_t maxlen) { list_names(buf, maxlen, true); }

int tcp_set_allowed_congestion_control(char *val)
{
	// strsep writes terminators over the spaces, so it works on a copy and val stays whole for the
	// second pass.
	char *saved = kstrdup(val, GFP_USER);
	if (!saved)
		return -ENOMEM;
	int ret = 0;
	spin_lock(&tcp_cong_list_lock);
	char *clone = saved;
	char *name;
	// Every name must be known before any flag changes.
	while ((name = strsep(&clone, " ")) && *name) {
		if (!tcp_ca_find(name)) {
			ret = -ENOENT;
			goto out;
		}
	}
	// The new list replaces the old one: after "reno cubic", any other algorithm has lost the
	// flag.
	for_each_cong(ca)
		ca->flags &= ~TCP_CONG_NON_RESTRICTED;
	strcpy(saved, val);
	clone = saved;
	while ((name = strsep(&clone, " ")) && *name) {
		tcp_congestion_ops *ca = tcp_ca_find(name);
		WARN_ON(!ca);
		if (ca)
			ca->flags |= TCP_CONG_NON_RESTRICTED;
	}
out:
	spin_unlock(&tcp_cong_list_lock);
	kfree(saved);
	return ret;
}

int tcp_set_congestion_control(sock *sk, const char *name)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int err = 0;
	rcu_read_lock();
	tcp_congestion_ops *ca = tcp_ca_find(name);
	if (ca == icsk->icsk_ca_ops)
		goto out;
	// An RCU read section must not sleep, so it is left while the module loads and the name is
	// searched again.
	if (!ca && capable(CAP_NET_ADMIN)) {
		rcu_read_unlock();
		request_module("tcp_%s", name);
		rcu_read_lock();
		ca = tcp_ca_find(name);
	}
	if (!ca) {
		err = -ENOENT;
	} else if (!((ca->flags & TCP_CONG_NON_RESTRICTED) || capable(CAP_NET_ADMIN))) {
		err = -EPERM;
	} else if (!try_module_get(ca->owner)) {
		err = -EBUSY;
	} else {
		// The new module is already pinned here, so every failure above leaves the socket with its
		// old algorithm.
		tcp_cleanup_congestion_control(sk);
		icsk->icsk_ca_ops = ca;
		// A closed socket only records the choice; tcp_init_congestion_control runs init later.
		if (sk->sk_state != TCP_CLOSE && ca->init)
			ca->init(sk);
	}
out:
	rcu_read_unlock();
	return err;
}

int tcp_is_cwnd_limited(const sock *sk, u32 in_flight)
{
	const tcp_sock *tp = tcp_sk(sk);
	if (in_flight >= tp->snd_cwnd)
		return 1;
	u32 left = tp->snd_cwnd - in_flight;
	// A small remainder may be held back to build a larger segment, so it counts as limited. With
	// a window of 40, 32 in flight and a divisor of 3, left is 8 and 24 < 40 passes.
	if (route_can_gso(sk) && left * sysctl_tcp_tso_win_divisor < tp->snd_cwnd &&
	    left * tp->mss_cache < sk->sk_gso_max_size)
		return 1;
	return left <= tp->reordering;
}

void tcp_slow_start(tcp_sock *tp)
{
	if (sysctl_tcp_abc && tp->bytes_acked < tp->mss_cache)
		return;
	u32 cnt;
	if (sysctl_tcp_max_ssthresh > 0 && tp->snd_cwnd > (u32)sysctl_tcp_max_ssthresh)
		cnt = (u32)sysctl_tcp_max_ssthresh >> 1;
	else
		cnt = tp->snd_cwnd;
	if (sysctl_tcp_abc > 1 && tp->bytes_acked >= 2 * tp->mss_cache)
		cnt <<= 1;
	tp->bytes_acked = 0;
	// Adding a whole window per call grows it by one segment per ACK. A window of 10 with cnt
	// doubled to 20 becomes 11 and leaves 10 in the counter, less than the new window.
	tp->snd_cwnd_cnt += cnt;
	while (tp->snd_cwnd_cnt >= tp->snd_cwnd) {
		tp->snd_cwnd_cnt -= tp->snd_cwnd;
		if (tp->snd_cwnd < tp->snd_cwnd_clamp)
			tp->snd_cwnd++;
	}
}

void tcp_cong_avoid_ai(tcp_sock *tp, u32 w)
{
	// Starting from zero, w calls fill the counter and the next one grows the window; at the clamp
	// the counter still restarts.
	if (tp->snd_cwnd_cnt >= w) {
		if (tp->snd_cwnd < tp->snd_cwnd_clamp)
			tp->snd_cwnd++;
		tp->snd_cwnd_cnt = 0;
	} else {
		tp->snd_cwnd_cnt++;
	}
}

void tcp_reno_cong_avoid(sock *sk, u32 ack, u32 in_flight)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!tcp_is_cwnd_limited(sk, in_flight))
		return;
	if (tp->snd_cwnd <= tp->snd_ssthresh) {
		tcp_slow_start(tp);
	} else if (sysctl_tcp_abc) {
		// One segment per window of bytes acknowledged.
		if (tp->bytes_acked >= tp->snd_cwnd * tp->mss_cache) {
			// Only one window's worth is taken off, so surplus bytes count towards the next
			// segment.
			tp->bytes_acked -= tp->snd_cwnd * tp->mss_cache;
			if (tp->snd_cwnd < tp->snd_cwnd_clamp)
				tp->snd_cwnd++;
		}
	} else {
		tcp_cong_avoid_ai(tp, tp->snd_cwnd);
	}
}

u32 tcp_reno_ssthresh(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	// Half the window but at least 2: 11 gives 5, and 3 gives 2.
	return max(tp->snd_cwnd >> 1U, 2U);
}

u32 tcp_reno_min_cwnd(const sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	return tp->snd_ssthresh / 2;
}

// CUBIC, registered at the level before, becomes everyone's default.
int tcp_congestion_default(void) { return tcp_set_default_congestion_control("cubic"); }
}

// Late initcalls run after device initcalls, where CUBIC registers, so the name is found by then.
late_initcall(tcp_congestion_default);
