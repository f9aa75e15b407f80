// The address label table: a 32-bit label for every IPv6 address by longest matching prefix,
// per namespace with built-in defaults, changed through routing netlink. Source selection
// prefers a source whose label equals the destination's.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/list.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rculist.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

// Answers label lookups from one RCU-read list shared by the namespaces, ordered so that the first
// match is the longest one. Creating a namespace adds the built-in prefixes through the same add
// path that netlink requests take, and its exit removes what belongs to it. Writers change the
// list and the sequence number under the table's spinlock, while lookups and dumps walk it under
// the RCU read lock. An entry therefore leaves the list first and is freed after a grace period,
// once its last reference is dropped.
#define RTM_NEWADDRLABEL 72
#define RTM_DELADDRLABEL 73
#define RTM_GETADDRLABEL 74
#define IFAL_ADDRESS 1
#define IFAL_LABEL 2
#define IFAL_MAX IFAL_LABEL
#define IPV6_ADDR_LABEL_DEFAULT 0xffffffffU

extern "C" {
struct ifaddrlblmsg {
	u8 ifal_family;
	u8 __ifal_reserved;
	u8 ifal_prefixlen;
	u8 ifal_flags;
	u32 ifal_index;
	u32 ifal_seq;
};
static_assert(sizeof(ifaddrlblmsg) == 12);

struct ip6addrlbl_entry {
	// Compared as a plain pointer, with no reference taken here; ip6addrlbl_net_exit removes the
	// namespace's entries when it goes.
	net *lbl_net;
	// Stored with the bits past prefixlen cleared, which lets same_key and ip6addrlbl_del compare
	// whole addresses.
	in6_addr prefix;
	int prefixlen;
	// 0 matches on any device.
	int ifindex;
	// 0 matches any address; otherwise the address must be of this one class from ADDRTYPE_MASK.
	int addrtype;
	u32 label;
	list_head list;
	// Starts at 1 for the list's own reference; ip6addrlbl_get takes another while it builds a
	// reply.
	atomic_t refcnt;
	rcu_head rcu;
};
}

namespace {

struct ip6addrlbl_table {
	list_head head;
	spinlock_t lock;
	// Goes up by one for each successful add or replace, the defaults of a new namespace included,
	// and is sent as ifal_seq in replies.
	u32 seq;
} ip6addrlbl_table = {LIST_HEAD_INIT(ip6addrlbl_table.head), __SPIN_LOCK_UNLOCKED(ip6addrlbl_table.lock), 0};

// Given in any order, since the add path sorts them. For example 2002::1 gets label 2 from the
// /16, while 2001:db8::1 is outside both the /32 and the /28 of 2001 and falls to ::/0 with label
// 1.
const struct {
	const u8 prefix[16];
	int prefixlen;
	u32 label;
} ip6addrlbl_init_table[] = {
	{{}, 0, 1},                                                  // ::/0
	{{0xfc}, 7, 5},                                              // fc00::/7
	{{0x20, 0x02}, 16, 2},                                       // 2002::/16
	{{0x20, 0x01}, 32, 6},                                       // 2001::/32
	{{0x20, 0x01, 0x00, 0x10}, 28, 7},                           // 2001:10::/28
	{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, 4},         // ::ffff:0:0/96
	{{}, 96, 3},                                                 // ::/96
	{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, 0},  // ::1/128
};

// Only these three classes restrict a match; any other type masks to 0.
constexpr int ADDRTYPE_MASK = (int)(IPV6_ADDR_MAPPED | IPV6_ADDR_COMPATv4 | IPV6_ADDR_LOOPBACK);

ip6addrlbl_entry *entry_of(list_head *pos) { return container_of(pos, ip6addrlbl_entry, list); }

void ip6addrlbl_free_rcu(rcu_head *h) { kfree(container_of(h, ip6addrlbl_entry, rcu)); }

// The free waits for a grace period because a lookup that began before the unlinking may still be
// reading the entry.
void ip6addrlbl_put(ip6addrlbl_entry *p)
{
	if (__atomic_sub_fetch(&p->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		call_rcu(&p->rcu, ip6addrlbl_free_rcu);
}

bool ip6addrlbl_match(const ip6addrlbl_entry *p, net *net, const in6_addr *addr, int addrtype, int ifindex)
{
	if (p->lbl_net != net)
		return false;
	if (p->ifindex && p->ifindex != ifindex)
		return false;
	if (p->addrtype && p->addrtype != addrtype)
		return false;
	return ipv6_prefix_equal(addr, &p->prefix, p->prefixlen);
}

// The caller holds the RCU read lock and uses the result inside it, unless it takes a reference.
// The first hit is the answer only because __ip6addrlbl_add keeps the list ordered.
ip6addrlbl_entry *__ipv6_addr_label(net *net, const in6_addr *addr, int type, int ifindex)
{
	for (list_head *pos = ip6addrlbl_table.head.next; pos != &ip6addrlbl_table.head; pos = pos->next)
		if (ip6addrlbl_match(entry_of(pos), net, addr, type & ADDRTYPE_MASK, ifindex))
			return entry_of(pos);
	return nullptr;
}

// A new entry, or an error pointer: the type is kept only where the length is the class's own.
ip6addrlbl_entry *ip6addrlbl_alloc(net *net, const in6_addr *prefix, int prefixlen, int ifindex, u32 label)
{
	int addrtype = ipv6_addr_type(prefix) & ADDRTYPE_MASK;
	switch (addrtype) {
	case IPV6_ADDR_MAPPED:
		// The mapped class is fixed by its first 96 bits, and a longer prefix of it is not
		// accepted.
		if (prefixlen > 96)
			return (ip6addrlbl_entry *)ERR_PTR(-EINVAL);
		// A shorter prefix, a /64 for instance, also covers addresses that are not mapped, so the
		// class must not limit it.
		if (prefixlen < 96)
			addrtype = 0;
		break;
	case IPV6_ADDR_COMPATv4:
		if (prefixlen != 96)
			addrtype = 0;
		break;
	case IPV6_ADDR_LOOPBACK:
		if (prefixlen != 128)
			addrtype = 0;
		break;
	}
	auto *p = (ip6addrlbl_entry *)kzalloc(sizeof(ip6addrlbl_entry), GFP_KERNEL);
	if (!p)
		return (ip6addrlbl_entry *)ERR_PTR(-ENOMEM);
	ipv6_addr_prefix(&p->prefix, prefix, prefixlen);
	p->prefixlen = prefixlen;
	p->ifindex = ifindex;
	p->addrtype = addrtype;
	p->label = label;
	p->lbl_net = net;
	p->refcnt.counter = 1;
	return p;
}

// The label is left out: two entries that differ only in label are the same entry, which is what
// makes replacing possible.
bool same_key(const ip6addrlbl_entry *a, const ip6addrlbl_entry *b)
{
	return a->prefixlen == b->prefixlen && a->lbl_net == b->lbl_net && a->ifindex == b->ifindex &&
	       ipv6_addr_equal(&a->prefix, &b->prefix);
}

// Longest prefix first; device-specific entries before those for any device. The entry of the
// same key is looked for in the whole table first: it may sit after the place a new entry of
// its length would take.
int __ip6addrlbl_add(ip6addrlbl_entry *newp, bool replace)
{
	list_head *head = &ip6addrlbl_table.head;
	for (list_head *pos = head->next; pos != head; pos = pos->next) {
		ip6addrlbl_entry *p = entry_of(pos);
		if (!same_key(p, newp))
			continue;
		if (!replace)
			return -EEXIST;
		// The new entry goes in ahead of the old one before the old one is unlinked, so a
		// concurrent reader finds one of them at each moment. The other order would leave a gap in
		// which the address falls to a shorter prefix.
		list_add_rcu(&newp->list, p->list.prev);
		list_del_rcu(&p->list);
		ip6addrlbl_put(p);
		return 0;
	}
	// With no entry of the same key, a replace request ends up here too and simply adds. A new /32
	// for a device is put before the any-device /32 if there is one, otherwise before the first
	// shorter prefix.
	for (list_head *pos = head->next; pos != head; pos = pos->next) {
		ip6addrlbl_entry *p = entry_of(pos);
		if ((p->prefixlen == newp->prefixlen && !p->ifindex) || p->prefixlen < newp->prefixlen) {
			list_add_rcu(&newp->list, p->list.prev);
			return 0;
		}
	}
	// Nothing in the list is shorter or an any-device entry of the same length, so the new one
	// becomes the tail; this also covers the empty list.
	list_add_rcu(&newp->list, head->prev);
	return 0;
}

// The entry is allocated before the lock is taken because a GFP_KERNEL allocation may sleep.
int ip6addrlbl_add(net *net, const in6_addr *prefix, int prefixlen, int ifindex, u32 label, bool replace)
{
	ip6addrlbl_entry *newp = ip6addrlbl_alloc(net, prefix, prefixlen, ifindex, label);
	if (IS_ERR(newp))
		return (int)PTR_ERR(newp);
	spin_lock(&ip6addrlbl_table.lock);
	int ret = __ip6addrlbl_add(newp, replace);
	if (!ret)
		ip6addrlbl_table.seq++;
	spin_unlock(&ip6addrlbl_table.lock);
	// The refused entry was never on the list, so no reader can hold it and it is freed at once,
	// without a grace period.
	if (ret)
		kfree(newp);
	return ret;
}

int ip6addrlbl_del(net *net, const in6_addr *prefix, int prefixlen, int ifindex)
{
	in6_addr cut;
	// Cut the same way as at insertion, so a request for 2001:db8::1/32 finds the entry stored as
	// 2001:db8::.
	ipv6_addr_prefix(&cut, prefix, prefixlen);
	int ret = -ESRCH;
	spin_lock(&ip6addrlbl_table.lock);
	for (list_head *pos = ip6addrlbl_table.head.next; pos != &ip6addrlbl_table.head; pos = pos->next) {
		ip6addrlbl_entry *p = entry_of(pos);
		if (p->prefixlen == prefixlen && p->lbl_net == net && p->ifindex == ifindex &&
		    ipv6_addr_equal(&p->prefix, &cut)) {
			list_del_rcu(&p->list);
			ip6addrlbl_put(p);
			ret = 0;
			break;
		}
	}
	spin_unlock(&ip6addrlbl_table.lock);
	return ret;
}

// A default that fails does not stop the rest from being tried. The last error is returned, except
// that -ENOMEM, once seen, is kept.
int ip6addrlbl_net_init(net *net)
{
	int err = 0;
	for (const auto &d : ip6addrlbl_init_table) {
		in6_addr prefix;
		memcpy(prefix.s6_addr, d.prefix, 16);
		int ret = ip6addrlbl_add(net, &prefix, d.prefixlen, 0, d.label, false);
		if (ret && err != -ENOMEM)
			err = ret;
	}
	return err;
}

void ip6addrlbl_net_exit(net *net)
{
	spin_lock(&ip6addrlbl_table.lock);
	list_head *pos = ip6addrlbl_table.head.next;
	while (pos != &ip6addrlbl_table.head) {
		// Read before the entry is given up, so the walk does not depend on an entry it has just
		// released.
		list_head *next = pos->next;
		ip6addrlbl_entry *p = entry_of(pos);
		if (p->lbl_net == net) {
			list_del_rcu(&p->list);
			ip6addrlbl_put(p);
		}
		pos = next;
	}
	spin_unlock(&ip6addrlbl_table.lock);
}

pernet_operations ipv6_addr_label_ops = {
	.list = {},
	.init = ip6addrlbl_net_init,
	.exit = ip6addrlbl_net_exit,
};

constinit const nla_policy ifal_policy[IFAL_MAX + 1] = {
	{},
	{NLA_BINARY, 16},  // IFAL_ADDRESS
	{NLA_U32, 0},      // IFAL_LABEL
};

// The request's header and attributes; -EINVAL for a short message or a bad attribute.
int parse_request(nlmsghdr *nlh, ifaddrlblmsg **ifal, nlattr **tb)
{
	// The netlink header is 16 bytes and the message 12, so anything under 28 is refused before a
	// field is read; the attributes start at byte 28.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(ifaddrlblmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(ifaddrlblmsg));
	int err = nla_parse(tb, IFAL_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, ifal_policy);
	if (err < 0)
		return err;
	*ifal = (ifaddrlblmsg *)nlmsg_data(nlh);
	// The address is read whole: a shorter one is refused.
	if (tb[IFAL_ADDRESS] && nla_len(tb[IFAL_ADDRESS]) < 16)
		return -EINVAL;
	return 0;
}

int ip6addrlbl_newdel(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[IFAL_MAX + 1];
	ifaddrlblmsg *ifal;
	int err = parse_request(nlh, &ifal, tb);
	if (err < 0)
		return err;
	if (ifal->ifal_family != AF_INET6 || ifal->ifal_prefixlen > 128)
		return -EINVAL;
	// Index 0 stands for any device and needs no lookup.
	if (ifal->ifal_index && !__dev_get_by_index(net, (int)ifal->ifal_index))
		return -EINVAL;
	if (!tb[IFAL_ADDRESS] || !tb[IFAL_LABEL])
		return -EINVAL;
	in6_addr pfx;
	memcpy(&pfx, nla_data(tb[IFAL_ADDRESS]), 16);
	u32 label;
	memcpy(&label, nla_data(tb[IFAL_LABEL]), 4);
	// This value is what ipv6_addr_label returns when nothing matches, so a stored label must not
	// equal it.
	if (label == IPV6_ADDR_LABEL_DEFAULT)
		return -EINVAL;
	switch (nlh->nlmsg_type) {
	case RTM_NEWADDRLABEL:
		return ip6addrlbl_add(net, &pfx, ifal->ifal_prefixlen, (int)ifal->ifal_index, label,
				      nlh->nlmsg_flags & NLM_F_REPLACE);
	case RTM_DELADDRLABEL:
		return ip6addrlbl_del(net, &pfx, ifal->ifal_prefixlen, (int)ifal->ifal_index);
	default:
		return -EOPNOTSUPP;
	}
}

// Returns a positive length on success and -EMSGSIZE when the message does not fit, which is why
// the dump stops on a result of 0 or less.
int ip6addrlbl_fill(sk_buff *skb, const ip6addrlbl_entry *p, u32 lseq, u32 pid, u32 seq, int event,
		    unsigned flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(ifaddrlblmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifal = (ifaddrlblmsg *)nlmsg_data(nlh);
	ifal->ifal_family = AF_INET6;
	ifal->__ifal_reserved = 0;
	ifal->ifal_prefixlen = (u8)p->prefixlen;
	ifal->ifal_flags = 0;
	ifal->ifal_index = (u32)p->ifindex;
	ifal->ifal_seq = lseq;
	if (nla_put(skb, IFAL_ADDRESS, 16, &p->prefix) || nla_put_u32(skb, IFAL_LABEL, p->label)) {
		// Takes the half-written message back out, so that a dump buffer ends with a whole entry.
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// cb->args[0] carries the number of this namespace's entries already sent. If the third one does
// not fit, idx stays at 2 and the next call skips two and retries it. Once everything is sent, a
// call adds nothing and returns the length of an empty buffer, 0, which ends the dump.
int ip6addrlbl_dump(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int idx = 0, s_idx = (int)cb->args[0];
	rcu_read_lock();
	for (list_head *pos = ip6addrlbl_table.head.next; pos != &ip6addrlbl_table.head; pos = pos->next) {
		ip6addrlbl_entry *p = entry_of(pos);
		if (p->lbl_net != net)
			continue;
		if (idx >= s_idx && ip6addrlbl_fill(skb, p, ip6addrlbl_table.seq, NETLINK_CB(cb->skb)->pid,
						    cb->nlh->nlmsg_seq, RTM_NEWADDRLABEL, NLM_F_MULTI) <= 0)
			break;
		idx++;
	}
	rcu_read_unlock();
	cb->args[0] = idx;
	return (int)skb->len;
}

// Looks up one full address, hence the required length of 128, and answers with the entry that
// matched, its prefix and length included.
int ip6addrlbl_get(sk_buff *in_skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(in_skb->sk);
	nlattr *tb[IFAL_MAX + 1];
	ifaddrlblmsg *ifal;
	int err = parse_request(nlh, &ifal, tb);
	if (err < 0)
		return err;
	if (ifal->ifal_family != AF_INET6 || ifal->ifal_prefixlen != 128)
		return -EINVAL;
	if (ifal->ifal_index && !__dev_get_by_index(net, (int)ifal->ifal_index))
		return -EINVAL;
	if (!tb[IFAL_ADDRESS])
		return -EINVAL;
	in6_addr addr;
	memcpy(&addr, nla_data(tb[IFAL_ADDRESS]), 16);

	rcu_read_lock();
	ip6addrlbl_entry *p = __ipv6_addr_label(net, &addr, ipv6_addr_type(&addr), (int)ifal->ifal_index);
	// The reply is allocated with GFP_KERNEL, which may sleep, so the entry has to outlive the RCU
	// section and needs a reference of its own. A failed exchange reloads count and tries again.
	if (p) {
		int count = __atomic_load_n(&p->refcnt.counter, __ATOMIC_SEQ_CST);
		// An entry whose count already fell to 0 is on its way out.
		while (count && !__atomic_compare_exchange_n(&p->refcnt.counter, &count, count + 1, false,
							     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
		}
		if (!count)
			p = nullptr;
	}
	u32 lseq = ip6addrlbl_table.seq;
	rcu_read_unlock();
	if (!p)
		return -ESRCH;

	// 56 bytes hold the whole reply: 16 of netlink header, 12 of message, 20 for the address
	// attribute and 8 for the label. nlmsg_new adds the header itself, so it is taken off here.
	sk_buff *skb = nlmsg_new(56 - NLMSG_HDRLEN, GFP_KERNEL);
	if (!skb) {
		ip6addrlbl_put(p);
		return -ENOBUFS;
	}
	err = ip6addrlbl_fill(skb, p, lseq, NETLINK_CB(in_skb)->pid, nlh->nlmsg_seq, RTM_NEWADDRLABEL, 0);
	ip6addrlbl_put(p);
	if (err < 0) {
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->pid);
}

}  // namespace

extern "C" {

// The label is copied out inside the read section, as the entry may be freed after it. The default
// value comes back only where no entry matches, which the built-in ::/0 prevents while it is in
// the table.
u32 ipv6_addr_label(net *net, const in6_addr *addr, int type, int ifindex)
{
	rcu_read_lock();
	ip6addrlbl_entry *p = __ipv6_addr_label(net, addr, type, ifindex);
	u32 label = p ? p->label : IPV6_ADDR_LABEL_DEFAULT;
	rcu_read_unlock();
	return label;
}

// Registering also runs the init for namespaces that already exist, so their defaults are loaded
// here.
int ipv6_addr_label_init(void) { return register_pernet_subsys(&ipv6_addr_label_ops); }

void ipv6_addr_label_cleanup(void) { unregister_pernet_subsys(&ipv6_addr_label_ops); }

// Adding and deleting share one handler that branches on the message type; a get request has one
// handler for a single address and another for dumps.
void ipv6_addr_label_rtnl_register(void)
{
	__rtnl_register(AF_INET6, RTM_NEWADDRLABEL, ip6addrlbl_newdel, nullptr);
	__rtnl_register(AF_INET6, RTM_DELADDRLABEL, ip6addrlbl_newdel, nullptr);
	__rtnl_register(AF_INET6, RTM_GETADDRLABEL, ip6addrlbl_get, ip6addrlbl_dump);
}

}  // extern "C"
