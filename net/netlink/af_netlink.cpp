// The netlink family: per-protocol port tables with their groups, binding and autobind, socket
// creation and release, kernel sockets and the family's socket options.
#include "af_netlink.h"

#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/jhash.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kmod.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/net_namespace.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ub_net.h>

// One entry per protocol number, shared by all namespaces and allocated once in
// netlink_proto_init. A port chain mixes sockets of different namespaces, so a search has to
// compare sock_net as well as the port.
netlink_table *nl_table;
// Writers come in through netlink_table_grab, which also waits for nl_table_users to reach zero.
// Taking the write lock directly would overlook readers that pinned the table and then let go of
// the lock.
DEFINE_RWLOCK(nl_table_lock);

namespace {

int nl_table_users;
DECLARE_WAIT_QUEUE_HEAD(nl_table_wait);
ATOMIC_NOTIFIER_HEAD(netlink_chain);
// Next port to try when a process's own id is taken. It counts down from -4097, which as a u32
// port is 4294963199.
int autobind_rover = -4097;

u32 hash_pid(const nl_pid_hash *hash, u32 pid)
{
	// The seed goes into the mix, so a new one in rehash spreads the same ports differently. The
	// mask is the bucket count minus one and needs a power of two: 8 buckets give mask 7.
	u32 a = JHASH_GOLDEN_RATIO + pid, b = JHASH_GOLDEN_RATIO, c = hash->rnd;
	__jhash_mix(a, b, c);
	return c & hash->mask;
}

hlist_head *pid_bucket(const nl_pid_hash *hash, u32 pid) { return &hash->table[hash_pid(hash, pid)]; }


// pprev points at whichever pointer leads to the node, the head's or the predecessor's, so
// hlist_unlink needs no list head.
void hlist_link(hlist_head *h, hlist_node *n)
{
	n->next = h->first;
	if (h->first)
		h->first->pprev = &n->next;
	h->first = n;
	n->pprev = &h->first;
}

void hlist_unlink(hlist_node *n)
{
	// A null pprev marks a node that is on no list. Unlinking restores that mark, so a second
	// unlink does nothing, and netlink_release reads the same mark to see whether the socket was
	// in the port table.
	if (!n->pprev)
		return;
	*n->pprev = n->next;
	if (n->next)
		n->next->pprev = n->pprev;
	n->next = nullptr;
	n->pprev = nullptr;
}

// Behind the words of every listener map: what frees it once no reader can see it.
struct listeners_rcu_head {
	rcu_head rcu;
	void *ptr;
};

void free_listeners(rcu_head *head)
{
	kfree(container_of(head, listeners_rcu_head, rcu)->ptr);
}

hlist_head *alloc_buckets(size_t size)
{
	// The allocation must not sleep, because rehash runs under the table's write lock with
	// interrupts off. The size picks the allocator, so free_buckets has to be given the same size
	// to pick the matching release.
	if (size <= PAGE_SIZE)
		return (hlist_head *)kzalloc(size, GFP_ATOMIC);
	return (hlist_head *)__get_free_pages(GFP_ATOMIC | GFP_ZERO, get_order(size));
}

void free_buckets(hlist_head *table, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(table);
	else
		free_pages((unsigned long)table, get_order(size));
}

// Grows the table (or re-seeds it at the same size); false when it stays as it was.
bool rehash(nl_pid_hash *hash, bool grow)
{
	unsigned int shift = hash->shift + (grow ? 1 : 0);
	if (shift > hash->max_shift)
		return false;
	size_t size = sizeof(hlist_head) << shift;
	hlist_head *table = alloc_buckets(size);
	if (!table)
		return false;
	hlist_head *old = hash->table;
	size_t old_size = sizeof(hlist_head) << hash->shift;
	unsigned int old_buckets = hash->mask + 1;
	// Table, mask and seed must all be new before the first node moves, since pid_bucket reads
	// them to choose each node's new chain.
	hash->table = table;
	hash->mask = (1U << shift) - 1;
	hash->shift = shift;
	get_random_bytes(&hash->rnd, sizeof(hash->rnd));
	for (unsigned int i = 0; i < old_buckets; i++) {
		// hlist_unlink advances the old head, so the loop ends when the chain is empty.
		while (hlist_node *n = old[i].first) {
			hlist_unlink(n);
			hlist_link(pid_bucket(hash, nlk_sk(nl_sk_of_node(n))->pid), n);
		}
	}
	free_buckets(old, old_size);
	// Holds off the next re-seed at the same size for ten minutes. Growing does not look at this
	// time.
	hash->rehash_time = jiffies + 10 * 60 * HZ;
	return true;
}

// Keeps chains short: grow when the average passes one, else re-seed against a long chain.
hlist_head *dilute(nl_pid_hash *hash, u32 pid, unsigned int len)
{
	// A whole-number average: 7 sockets in 4 buckets give 1 and no growth, 8 give 2 and the table
	// doubles. A null result tells the caller that its chain head is still valid.
	unsigned int avg = hash->entries >> hash->shift;
	if (avg > 1)
		return rehash(hash, true) ? pid_bucket(hash, pid) : nullptr;
	if (len > avg && time_after(jiffies, hash->rehash_time) && rehash(hash, false))
		return pid_bucket(hash, pid);
	return nullptr;
}

// Under grab: 0, -EADDRINUSE or -EBUSY.
int insert_locked(sock *sk, net *net, u32 pid)
{
	nl_pid_hash *hash = &nl_table[sk->sk_protocol].hash;
	hlist_head *head = pid_bucket(hash, pid);
	unsigned int len = 0;
	// The walk does two jobs: it rejects a port already used in this namespace and measures the
	// chain for dilute.
	for (hlist_node *n = head->first; n; n = n->next) {
		sock *other = nl_sk_of_node(n);
		if (sock_net(other) == net && nlk_sk(other)->pid == pid)
			return -EADDRINUSE;
		len++;
	}
	// A nonzero port is final. netlink_autobind relies on this -EBUSY to notice that another
	// thread bound the same socket first.
	if (nlk_sk(sk)->pid)
		return -EBUSY;
	// A rehash frees the old buckets, so the head found above must be replaced before linking.
	if (len)
		if (hlist_head *moved = dilute(hash, pid, len))
			head = moved;
	hash->entries++;
	nlk_sk(sk)->pid = pid;
	// This reference belongs to the port table; netlink_release drops it when it unlinks the
	// socket.
	sock_hold(sk);
	hlist_link(head, &sk->sk_node);
	return 0;
}

int netlink_insert(sock *sk, net *net, u32 pid)
{
	netlink_table_grab();
	int err = insert_locked(sk, net, pid);
	netlink_table_ungrab();
	return err;
}

void netlink_update_listeners(sock *sk)
{
	netlink_table *tbl = &nl_table[sk->sk_protocol];
	if (!tbl->listeners)
		return;
	// The map is rebuilt from every subscriber rather than patched, because one socket leaving a
	// group says nothing about the others in it. A socket with a shorter bitmap adds nothing to
	// the higher words. Callers hold the table grabbed.
	unsigned int words = (unsigned int)(netlink_group_bytes(tbl->groups) / sizeof(unsigned long));
	for (unsigned int i = 0; i < words; i++) {
		unsigned long mask = 0;
		for (hlist_node *n = tbl->mc_list.first; n; n = n->next) {
			netlink_sock *nlk = nlk_sk(nl_sk_of_bind(n));
			if (i < netlink_group_bytes(nlk->ngroups) / sizeof(unsigned long))
				mask |= nlk->groups[i];
		}
		tbl->listeners[i] = mask;
	}
}

// Enters or leaves the multicast list as the subscription count changes.
void update_subscriptions(sock *sk, unsigned int subscriptions)
{
	netlink_sock *nlk = nlk_sk(sk);
	// Only a change between zero and nonzero touches the list; going from 1 to 3 just stores the
	// count. The count must therefore match the bits set in groups, or the socket would be listed
	// wrongly.
	if (nlk->subscriptions && !subscriptions)
		hlist_unlink(&sk->__sk_common.skc_bind_node);
	else if (!nlk->subscriptions && subscriptions)
		hlist_link(&nl_table[sk->sk_protocol].mc_list, &sk->__sk_common.skc_bind_node);
	nlk->subscriptions = subscriptions;
}

// Under grab.
void netlink_update_socket_mc(netlink_sock *nlk, unsigned int group, bool is_new)
{
	// Groups count from 1 and bits from 0: group 33 is bit 0 of word 1. Group 0 would wrap to a
	// huge index, so callers rule it out first.
	unsigned long bit = 1UL << ((group - 1) % 32);
	unsigned long &word = nlk->groups[(group - 1) / 32];
	bool old = word & bit;
	// Both flags count as 0 or 1, so joining a group already held adds 1 - 1 and leaves the count
	// alone.
	update_subscriptions(&nlk->sk, nlk->subscriptions - old + is_new);
	if (is_new)
		word |= bit;
	else
		word &= ~bit;
	netlink_update_listeners(&nlk->sk);
}

// Brings the socket's bitmap up to the protocol's present number of groups. That number can rise
// after the socket was made, so bind and the membership options call this before they touch a
// group. The bitmap never shrinks here.
int netlink_realloc_groups(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	int err = 0;
	netlink_table_grab();
	netlink_table *tbl = &nl_table[sk->sk_protocol];
	unsigned int groups = tbl->groups;
	if (!tbl->registered) {
		err = -ENOENT;
	} else if (nlk->ngroups < groups) {
		size_t old = netlink_group_bytes(nlk->ngroups), size = netlink_group_bytes(groups);
		auto *bits = (unsigned long *)krealloc(nlk->groups, size, GFP_ATOMIC);
		if (!bits) {
			err = -ENOMEM;
		} else {
			// krealloc does not clear the added bytes, and a stray bit there would pass for a
			// subscription.
			memset((char *)bits + old, 0, size - old);
			nlk->groups = bits;
			nlk->ngroups = groups;
		}
	}
	netlink_table_ungrab();
	return err;
}

// Space the container hands back to this socket wakes the senders waiting to queue on it.
void netlink_write_space(sock *sk) { wake_up_interruptible(&nlk_sk(sk)->wait); }

void netlink_sock_destruct(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	// A dump that never finished is closed here: its done hook runs while the callback and the
	// request buffer still exist, and only then are they freed.
	if (nlk->cb) {
		if (nlk->cb->done)
			nlk->cb->done(nlk->cb);
		kfree_skb(nlk->cb->skb);
		kfree(nlk->cb);
		nlk->cb = nullptr;
	}
	skb_queue_purge(&sk->sk_receive_queue);
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_ERR "Freeing alive netlink socket %p\n", (void *)sk);
		return;
	}
	WARN_ON(__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED));
	WARN_ON(__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED));
	// netlink_release frees the groups before it drops the socket's own reference, so a pointer
	// left here means that path was not taken.
	WARN_ON(nlk->groups);
}

}  // namespace

extern const proto_ops netlink_ops;

namespace {

proto netlink_proto = {.obj_size = sizeof(netlink_sock), .name = "NETLINK"};


int __netlink_create(net *net, socket *bsd, mutex *cb_mutex, int protocol)
{
	bsd->ops = &netlink_ops;
	sock *sk = sk_alloc(net, AF_NETLINK, GFP_KERNEL, &netlink_proto);
	if (!sk)
		return -ENOMEM;
	if (ub_sock_charge(sk, AF_NETLINK, bsd->type)) {
		sk_free(sk);
		return -ENOMEM;
	}
	sock_init_data(bsd, sk);
	netlink_sock *nlk = nlk_sk(sk);
	// A protocol can hand in one mutex that all its sockets share for dumps; otherwise the socket
	// uses the one embedded in it.
	if (cb_mutex) {
		nlk->cb_mutex = cb_mutex;
	} else {
		nlk->cb_mutex = &nlk->cb_def_mutex;
		mutex_init(nlk->cb_mutex);
	}
	init_waitqueue_head(&nlk->wait);
	// These hooks go in after sock_init_data, which installs the generic defaults and would
	// overwrite them.
	sk->sk_destruct = netlink_sock_destruct;
	sk->sk_write_space = netlink_write_space;
	sk->sk_protocol = (unsigned char)protocol;
	return 0;
}

int netlink_create(net *net, socket *bsd, int protocol)
{
	bsd->state = SS_UNCONNECTED;
	if (bsd->type != SOCK_RAW && bsd->type != SOCK_DGRAM)
		return -ESOCKTNOSUPPORT;
	if (protocol < 0 || protocol >= MAX_LINKS)
		return -EPROTONOSUPPORT;
	netlink_lock_table();
	if (!nl_table[protocol].registered) {
		// The pin is dropped around the module load: a loading module registers its kernel socket
		// through netlink_table_grab, which would wait for this very pin.
		netlink_unlock_table();
		request_module("net-pf-%d-proto-%d", AF_NETLINK, protocol);
		netlink_lock_table();
	}
	// A protocol that is still unregistered does not stop the creation; the socket simply has no
	// owner module.
	module *owner = nullptr;
	if (nl_table[protocol].registered && try_module_get(nl_table[protocol].mod))
		owner = nl_table[protocol].mod;
	// Read while the table is still pinned, so that it belongs to the same registration as the
	// owner above.
	mutex *cb_mutex = nl_table[protocol].cb_mutex;
	netlink_unlock_table();
	int err = __netlink_create(net, bsd, cb_mutex, protocol);
	if (err < 0) {
		module_put(owner);
		return err;
	}
	sock_prot_inuse_add(net, &netlink_proto, 1);
	// The module reference now belongs to the socket, and netlink_release puts it.
	nlk_sk(bsd->sk)->mod = owner;
	return 0;
}

int netlink_release(socket *bsd)
{
	sock *sk = bsd->sk;
	if (!sk)
		return 0;
	netlink_sock *nlk = nlk_sk(sk);
	// Unlinking comes first, so that no port lookup or walk of the multicast list can find the
	// socket while the rest is taken apart.
	netlink_table_grab();
	if (sk->sk_node.pprev) {
		hlist_unlink(&sk->sk_node);
		nl_table[sk->sk_protocol].hash.entries--;
		// The table's reference; the socket's own keeps it alive.
		__atomic_sub_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	}
	// The count keeps its value although the node is off the list: the notifier test and the
	// listener update below still read it.
	if (nlk->subscriptions)
		hlist_unlink(&sk->__sk_common.skc_bind_node);
	netlink_table_ungrab();
	sock_orphan(sk);
	bsd->sk = nullptr;
	// Senders waiting for room on this socket must wake up now, as nothing will drain it any more.
	wake_up_interruptible_all(&nlk->wait);
	skb_queue_purge(&sk->sk_write_queue);
	// Only a socket that had a port and no group subscriptions is announced on the chain.
	if (nlk->pid && !nlk->subscriptions) {
		netlink_notify n = {sock_net(sk), nlk->pid, sk->sk_protocol};
		atomic_notifier_call_chain(&netlink_chain, NETLINK_URELEASE, &n);
	}
	module_put(nlk->mod);
	netlink_table_grab();
	netlink_table *tbl = &nl_table[sk->sk_protocol];
	// registered counts the kernel sockets of the protocol over all namespaces. The map and the
	// owner belong to the protocol and go only with the last one.
	if (netlink_is_kernel(sk)) {
		BUG_ON(tbl->registered == 0);
		if (--tbl->registered == 0) {
			kfree(tbl->listeners);
			tbl->listeners = nullptr;
			tbl->mod = nullptr;
			tbl->registered = 0;
		}
	} else if (nlk->subscriptions) {
		nlk->subscriptions = 0;
		// The socket left the list above, so the rebuilt map no longer contains its groups.
		netlink_update_listeners(sk);
	}
	netlink_table_ungrab();
	kfree(nlk->groups);
	nlk->groups = nullptr;
	sock_prot_inuse_add(sock_net(sk), &netlink_proto, -1);
	sock_put(sk);
	return 0;
}

int netlink_bind(socket *bsd, sockaddr *addr, int addr_len)
{
	sock *sk = bsd->sk;
	net *net = sock_net(sk);
	netlink_sock *nlk = nlk_sk(sk);
	auto *nladdr = (sockaddr_nl *)addr;
	if (addr_len < (int)sizeof(sockaddr_nl) || nladdr->nl_family != AF_NETLINK)
		return -EINVAL;
	if (nladdr->nl_groups) {
		if (!netlink_capable(bsd, NL_NONROOT_RECV))
			return -EPERM;
		int err = netlink_realloc_groups(sk);
		if (err)
			return err;
	}
	// A bound socket may bind again to change its groups, but only under the port it already has.
	if (nlk->pid) {
		if (nladdr->nl_pid != nlk->pid)
			return -EINVAL;
	} else {
		// Port 0 asks for an automatic one.
		int err = nladdr->nl_pid ? netlink_insert(sk, net, nladdr->nl_pid) : netlink_autobind(bsd);
		if (err)
			return err;
	}
	// Nothing asked for and nothing held among the first 32 groups: the table need not be grabbed.
	if (!nladdr->nl_groups && (!nlk->groups || !(u32)nlk->groups[0]))
		return 0;
	netlink_table_grab();
	// The address carries only groups 1 to 32, so only word 0 is replaced and higher memberships
	// stay. With groups 1 and 40 held, binding to 0x6 gives 2 + 2 - 1 = 3 subscriptions.
	update_subscriptions(sk, nlk->subscriptions + __builtin_popcount(nladdr->nl_groups) -
					 __builtin_popcount((u32)nlk->groups[0]));
	nlk->groups[0] = nladdr->nl_groups;
	netlink_update_listeners(sk);
	netlink_table_ungrab();
	return 0;
}

int netlink_connect(socket *bsd, sockaddr *addr, int alen, int)
{
	sock *sk = bsd->sk;
	netlink_sock *nlk = nlk_sk(sk);
	auto *nladdr = (sockaddr_nl *)addr;
	if (alen < (int)sizeof(addr->sa_family))
		return -EINVAL;
	// Undoes an earlier connect; the socket keeps its port and groups.
	if (addr->sa_family == AF_UNSPEC) {
		sk->sk_state = 0;
		nlk->dst_pid = 0;
		nlk->dst_group = 0;
		return 0;
	}
	if (addr->sa_family != AF_NETLINK || alen < (int)sizeof(sockaddr_nl))
		return -EINVAL;
	if (nladdr->nl_groups && !netlink_capable(bsd, NL_NONROOT_SEND))
		return -EPERM;
	// Replies need an address to come back to, so an unbound socket gets a port first.
	int err = nlk->pid ? 0 : netlink_autobind(bsd);
	if (err)
		return err;
	sk->sk_state = NETLINK_CONNECTED;
	nlk->dst_pid = nladdr->nl_pid;
	// Only the lowest group survives: 0x6 is stored as group 2, and netlink_getname then reports
	// the peer's groups as 0x2.
	nlk->dst_group = (u32)ffs((int)nladdr->nl_groups);
	return 0;
}

int netlink_getname(socket *bsd, sockaddr *addr, int *addr_len, int peer)
{
	netlink_sock *nlk = nlk_sk(bsd->sk);
	auto *nladdr = (sockaddr_nl *)addr;
	*nladdr = {};
	nladdr->nl_family = AF_NETLINK;
	*addr_len = sizeof(*nladdr);
	if (peer) {
		nladdr->nl_pid = nlk->dst_pid;
		nladdr->nl_groups = nlk->dst_group ? 1U << (nlk->dst_group - 1) : 0;
	} else {
		nladdr->nl_pid = nlk->pid;
		nladdr->nl_groups = nlk->groups ? (u32)nlk->groups[0] : 0;
	}
	return 0;
}

void set_flag(netlink_sock *nlk, u32 flag, int on)
{
	if (on)
		nlk->flags |= flag;
	else
		nlk->flags &= ~flag;
}

int netlink_setsockopt(socket *bsd, int level, int optname, char __user *optval, unsigned int optlen)
{
	sock *sk = bsd->sk;
	netlink_sock *nlk = nlk_sk(sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	int val = 0;
	// A value shorter than an int is not an error: val stays 0, which clears a flag option and
	// gives -EINVAL for the membership options.
	if (optlen >= sizeof(int) && get_user(val, (int __user *)optval))
		return -EFAULT;
	switch (optname) {
	case NETLINK_PKTINFO:
		set_flag(nlk, NETLINK_RECV_PKTINFO, val);
		return 0;
	case NETLINK_ADD_MEMBERSHIP:
	case NETLINK_DROP_MEMBERSHIP: {
		if (!netlink_capable(bsd, NL_NONROOT_RECV))
			return -EPERM;
		int err = netlink_realloc_groups(sk);
		if (err)
			return err;
		// Checked after the bitmap was brought up to date, so ngroups covers the groups the
		// protocol has at that point. A negative val turns into a large unsigned number and fails
		// here too.
		if (!val || (unsigned int)val - 1 >= nlk->ngroups)
			return -EINVAL;
		netlink_table_grab();
		netlink_update_socket_mc(nlk, (unsigned int)val, optname == NETLINK_ADD_MEMBERSHIP);
		netlink_table_ungrab();
		return 0;
	}
	case NETLINK_BROADCAST_ERROR:
		set_flag(nlk, NETLINK_BROADCAST_SEND_ERROR, val);
		return 0;
	case NETLINK_NO_ENOBUFS:
		set_flag(nlk, NETLINK_RECV_NO_ENOBUFS, val);
		if (val) {
			// Bit 0 marks congestion. A socket that opts out must not stay marked from before, so
			// the mark is cleared first and the waiting senders are woken after.
			clear_bit(0, &nlk->state);
			wake_up_interruptible(&nlk->wait);
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

int netlink_getsockopt(socket *bsd, int level, int optname, char __user *optval, int __user *optlen)
{
	netlink_sock *nlk = nlk_sk(bsd->sk);
	if (level != SOL_NETLINK)
		return -ENOPROTOOPT;
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	u32 flag;
	switch (optname) {
	case NETLINK_PKTINFO:
		flag = NETLINK_RECV_PKTINFO;
		break;
	case NETLINK_BROADCAST_ERROR:
		flag = NETLINK_BROADCAST_SEND_ERROR;
		break;
	case NETLINK_NO_ENOBUFS:
		flag = NETLINK_RECV_NO_ENOBUFS;
		break;
	default:
		return -ENOPROTOOPT;
	}
	// An unknown option is answered above with -ENOPROTOOPT even if the buffer is too short.
	if (len < (int)sizeof(int))
		return -EINVAL;
	int val = nlk->flags & flag ? 1 : 0;
	if (put_user((int)sizeof(int), optlen) || put_user(val, (int __user *)optval))
		return -EFAULT;
	return 0;
}

const net_proto_family netlink_family_ops = {
	.family = AF_NETLINK,
	.create = netlink_create,
	.owner = nullptr,
};

// Grows with memory: 2^(fls(limit)+11) bytes of buckets at most.
unsigned int hash_max_shift(void)
{
	// With 262144 pages the limit is 512, fls gives 10 and the shift may reach 19. With 65536
	// pages it is 32, fls gives 6 and the shift stops at 15.
	unsigned long limit = totalram_pages >= 131072 ? totalram_pages >> 9 : totalram_pages >> 11;
	return (unsigned int)fls((int)limit) + 9;
}

}  // namespace

int netlink_proto_init(void)
{
	int err = proto_register(&netlink_proto, 0);
	if (err)
		return err;
	nl_table = (netlink_table *)kzalloc(MAX_LINKS * sizeof(*nl_table), GFP_KERNEL);
	if (!nl_table)
		panic("netlink_init: Cannot allocate nl_table\n");
	unsigned int max_shift = hash_max_shift();
	for (int i = 0; i < MAX_LINKS; i++) {
		nl_pid_hash *hash = &nl_table[i].hash;
		// Each protocol starts with a single bucket; shift and mask are 0 from kzalloc, and rehash
		// doubles the table as sockets arrive.
		hash->table = alloc_buckets(sizeof(hlist_head));
		if (!hash->table) {
			while (i-- > 0)
				free_buckets(nl_table[i].hash.table, sizeof(hlist_head) << nl_table[i].hash.shift);
			kfree(nl_table);
			panic("netlink_init: Cannot allocate nl_table\n");
		}
		hash->max_shift = max_shift;
		hash->rehash_time = jiffies;
	}
	// Registering the family lets sockets be created, and netlink_create indexes nl_table without
	// a null check, so the tables must be complete by now.
	sock_register(&netlink_family_ops);
	netlink_proc_init();
	rtnetlink_init();
	return 0;
}

core_initcall(netlink_proto_init);

const proto_ops netlink_ops = {
	.family = AF_NETLINK,
	.owner = nullptr,
	.release = netlink_release,
	.bind = netlink_bind,
	.connect = netlink_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = netlink_getname,
	.poll = datagram_poll,
	.ioctl = sock_no_ioctl,
	.compat_ioctl = nullptr,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = netlink_setsockopt,
	.getsockopt = netlink_getsockopt,
	.compat_setsockopt = nullptr,
	.compat_getsockopt = nullptr,
	.sendmsg = netlink_sendmsg,
	.recvmsg = netlink_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
};

void netlink_lock_table(void)
{
	// Taking the read lock keeps the count from rising while a writer is inside. Once it is raised
	// the lock can go, and the holder may sleep with the table pinned.
	read_lock(&nl_table_lock);
	__atomic_add_fetch(&nl_table_users, 1, __ATOMIC_SEQ_CST);
	read_unlock(&nl_table_lock);
}

void netlink_unlock_table(void)
{
	// The last reader out wakes a writer that waits in netlink_table_grab.
	if (__atomic_sub_fetch(&nl_table_users, 1, __ATOMIC_SEQ_CST) == 0)
		wake_up(&nl_table_wait);
}

sock *netlink_lookup(net *net, int protocol, u32 pid)
{
	sock *found = nullptr;
	read_lock(&nl_table_lock);
	for (hlist_node *n = pid_bucket(&nl_table[protocol].hash, pid)->first; n; n = n->next) {
		sock *sk = nl_sk_of_node(n);
		if (sock_net(sk) == net && nlk_sk(sk)->pid == pid) {
			// Taken before the lock goes, or a release on another processor could free the socket
			// before the caller uses it. The caller must drop it.
			sock_hold(sk);
			found = sk;
			break;
		}
	}
	read_unlock(&nl_table_lock);
	return found;
}

int netlink_autobind(socket *bsd)
{
	sock *sk = bsd->sk;
	net *net = sock_net(sk);
	for (;;) {
		// The thread group id is the first choice, so a process's first socket of a protocol
		// usually has its process id as port.
		int pid = task_tgid_vnr(current);
		netlink_table_grab();
		for (;;) {
			bool taken = false;
			for (hlist_node *n = pid_bucket(&nl_table[sk->sk_protocol].hash, (u32)pid)->first; n;
			     n = n->next) {
				sock *other = nl_sk_of_node(n);
				if (sock_net(other) == net && nlk_sk(other)->pid == (u32)pid) {
					taken = true;
					break;
				}
			}
			if (!taken)
				break;
			// The search goes on under the same grab, one rover value after another, until a port
			// is free in this namespace.
			pid = autobind_rover--;
			if (autobind_rover > -4097)
				autobind_rover = -4097;
		}
		netlink_table_ungrab();
		// The table was let go after the search, so another socket may have taken the port; then
		// the whole choice starts again.
		int err = netlink_insert(sk, net, (u32)pid);
		if (err == -EADDRINUSE)
			continue;
		// -EBUSY means another thread gave this socket a port meanwhile, which is all the caller
		// wanted.
		return err == -EBUSY ? 0 : err;
	}
}

int netlink_capable(socket *bsd, unsigned int flag)
{
	// Passes if the protocol opened this action to everyone through netlink_set_nonroot, or else
	// if the caller has the capability.
	return (nl_table[bsd->sk->sk_protocol].nl_nonroot & flag) || capable(CAP_VE_ADMIN);
}

extern "C" {
// Ends with the write lock held, interrupts off and no pinned readers, so the holder must not
// sleep before netlink_table_ungrab. It may itself sleep while waiting and needs process context.
void netlink_table_grab(void)
{
	write_lock_irq(&nl_table_lock);
	if (__atomic_load_n(&nl_table_users, __ATOMIC_SEQ_CST)) {
		DECLARE_WAITQUEUE(wait, current);
		add_wait_queue_exclusive(&nl_table_wait, &wait);
		for (;;) {
			// The state is set before the count is read again. A reader leaving in between then
			// wakes this task; in the other order the wake-up could be lost.
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (__atomic_load_n(&nl_table_users, __ATOMIC_SEQ_CST) == 0)
				break;
			write_unlock_irq(&nl_table_lock);
			schedule();
			write_lock_irq(&nl_table_lock);
		}
		__set_current_state(TASK_RUNNING);
		remove_wait_queue(&nl_table_wait, &wait);
	}
}

void netlink_table_ungrab(void)
{
	write_unlock_irq(&nl_table_lock);
	// Waiters are queued as exclusive, so each writer leaving passes the turn on to the next.
	wake_up(&nl_table_wait);
}

sock *netlink_kernel_create(net *net, int unit, unsigned int groups, void (*input)(sk_buff *skb),
			    mutex *cb_mutex, module *module)
{
	BUG_ON(!nl_table);
	if (unit < 0 || unit >= MAX_LINKS)
		return nullptr;
	socket *bsd;
	if (sock_create_lite(AF_NETLINK, SOCK_DGRAM, unit, &bsd))
		return nullptr;
	// The socket starts in init_net and is moved below, where the reference taken for init_net is
	// given back.
	if (__netlink_create(&init_net, bsd, cb_mutex, unit) < 0) {
		sock_release(bsd);
		return nullptr;
	}
	sock *sk = bsd->sk;
	// The kernel socket holds no reference on its namespace, or it could never end.
	sk->__sk_common.skc_net = net;
	put_net(&init_net);
	if (groups < 32)
		groups = 32;
	auto *listeners =
		(unsigned long *)kzalloc(netlink_group_bytes(groups) + sizeof(listeners_rcu_head),
					 GFP_KERNEL);
	if (!listeners)
		goto out_release;
	// Messages to a kernel socket go to its input function and are not queued for a reader, so
	// this hook must not run.
	sk->sk_data_ready = [](sock *, int) { BUG(); };
	nlk_sk(sk)->netlink_rcv = input;
	// Port 0 stands for the kernel, so a second kernel socket of the same protocol in one
	// namespace fails with -EADDRINUSE.
	if (netlink_insert(sk, net, 0)) {
		kfree(listeners);
		goto out_release;
	}
	// Set only after the insert worked: on the failure path above, netlink_release must not take
	// this socket for a registered one and lower the count.
	nlk_sk(sk)->flags |= NETLINK_KERNEL_SOCKET;
	netlink_table_grab();
	if (!nl_table[unit].registered) {
		nl_table[unit].groups = groups;
		nl_table[unit].listeners = listeners;
		nl_table[unit].cb_mutex = cb_mutex;
		nl_table[unit].mod = module;
		nl_table[unit].registered = 1;
	} else {
		// Later namespaces share the map, group count, mutex and owner of the first registration;
		// their own arguments for these are not used.
		kfree(listeners);
		nl_table[unit].registered++;
	}
	netlink_table_ungrab();
	return sk;

out_release:
	netlink_kernel_release(sk);
	return nullptr;
}
EXPORT_SYMBOL(netlink_kernel_create);

void netlink_kernel_release(sock *sk)
{
	if (!sk)
		return;
	sk_release_kernel(sk);
}
EXPORT_SYMBOL(netlink_kernel_release);

void netlink_set_nonroot(int protocol, unsigned int flags)
{
	if ((unsigned int)protocol < MAX_LINKS)
		nl_table[protocol].nl_nonroot = flags;
}

int __netlink_change_ngroups(sock *sk, unsigned int groups)
{
	netlink_table *tbl = &nl_table[sk->sk_protocol];
	if (groups < 32)
		groups = 32;
	// Only a larger bitmap needs a new map: going from 33 to 64 groups keeps 8 bytes and changes
	// just the count. The caller holds the table grabbed, hence the allocation that cannot sleep.
	if (netlink_group_bytes(tbl->groups) < netlink_group_bytes(groups)) {
		size_t size = netlink_group_bytes(groups);
		auto *fresh = (unsigned long *)kzalloc(size + sizeof(listeners_rcu_head), GFP_ATOMIC);
		if (!fresh)
			return -ENOMEM;
		memcpy(fresh, tbl->listeners, netlink_group_bytes(tbl->groups));
		unsigned long *old = tbl->listeners;
		rcu_assign_pointer(tbl->listeners, fresh);
		// Readers take no lock: the old map goes after a grace period, through the record
		// kept behind its words.
		auto *rec = (listeners_rcu_head *)((char *)old + netlink_group_bytes(tbl->groups));
		rec->ptr = old;
		call_rcu(&rec->rcu, free_listeners);
	}
	// Changed last, because the copy above and the place of the old map's record are both worked
	// out from the previous count.
	tbl->groups = groups;
	return 0;
}

int netlink_change_ngroups(sock *sk, unsigned int groups)
{
	netlink_table_grab();
	int err = __netlink_change_ngroups(sk, groups);
	netlink_table_ungrab();
	return err;
}

void __netlink_clear_multicast_users(sock *ksk, unsigned int group)
{
	hlist_node *n = nl_table[ksk->sk_protocol].mc_list.first;
	while (n) {
		// Leaving the last group takes the socket off this list and clears its next pointer, so
		// the successor is read first.
		hlist_node *next = n->next;
		netlink_sock *nlk = nlk_sk(nl_sk_of_bind(n));
		if (group - 1 < nlk->ngroups)
			netlink_update_socket_mc(nlk, group, false);
		n = next;
	}
}

void netlink_clear_multicast_users(sock *ksk, unsigned int group)
{
	netlink_table_grab();
	__netlink_clear_multicast_users(ksk, group);
	netlink_table_ungrab();
}

int netlink_has_listeners(sock *sk, unsigned int group)
{
	BUG_ON(!netlink_is_kernel(sk));
	unsigned long *listeners = nl_table[sk->sk_protocol].listeners;
	// Group 0 wraps to the largest unsigned value and so counts as having no listener.
	if (!listeners || group - 1 >= nl_table[sk->sk_protocol].groups)
		return 0;
	// The map covers subscribers of all namespaces, so a 1 does not prove that this socket's own
	// namespace has one.
	return (listeners[(group - 1) / 32] >> ((group - 1) % 32)) & 1;
}

void netlink_set_err(sock *ssk, u32 pid, u32 group, int code)
{
	read_lock(&nl_table_lock);
	for (hlist_node *n = nl_table[ssk->sk_protocol].mc_list.first; n; n = n->next) {
		sock *sk = nl_sk_of_bind(n);
		netlink_sock *nlk = nlk_sk(sk);
		// Skips the sender, other namespaces, the port given and sockets outside the group.
		if (sk == ssk || sock_net(sk) != sock_net(ssk) || nlk->pid == pid ||
		    group - 1 >= nlk->ngroups || !((nlk->groups[(group - 1) / 32] >> ((group - 1) % 32)) & 1))
			continue;
		// Callers pass a negative code, such as -ENOBUFS, while sk_err holds the positive number.
		sk->sk_err = -code;
		sk->sk_error_report(sk);
	}
	read_unlock(&nl_table_lock);
}

int netlink_register_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&netlink_chain, nb);
}

int netlink_unregister_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netlink_chain, nb);
}
}
