// Route information shared by IPv4 routes: creation and validation from a route request with
// its next hops, sharing of equal records, matching a lookup against a node's routes, the
// multipath choice, liveness as devices and addresses come and go, and netlink messages.
#include <quorv/arp.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ip_fib.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// Taken to link records into the hash tables, to move them when the tables grow, and to drop tree
// references.
DEFINE_SPINLOCK(fib_info_lock);
// Covers fib_power and the nh_power values, which have to change together so that the total stays
// the sum of the live hops' shares.
DEFINE_SPINLOCK(fib_multipath_lock);

hlist_head *fib_info_hash;
hlist_head *fib_info_laddrhash;
// Bucket count of both fib_info_hash and fib_info_laddrhash: 0 before the first record, then a
// power of two, as the hash functions mask with it.
unsigned int fib_hash_size;
unsigned int fib_info_cnt;

constexpr int DEVINDEX_HASHBITS = 8;
constexpr int DEVINDEX_HASHSIZE = 1 << DEVINDEX_HASHBITS;
hlist_head fib_info_devhash[DEVINDEX_HASHSIZE];

// error is what a lookup returns on meeting such a route, 0 for types that forward or deliver.
// scope is the lowest scope value a request of the type may carry.
struct fib_prop {
	int error;
	u8 scope;
};

// Indexed by route type, so the rows must follow the RTN_ values. RTN_LOCAL, for instance, needs
// at least RT_SCOPE_HOST, and fib_create_info refuses it with RT_SCOPE_UNIVERSE.
constinit const fib_prop fib_props[RTN_MAX + 1] = {
	{0, RT_SCOPE_NOWHERE},          // RTN_UNSPEC
	{0, RT_SCOPE_UNIVERSE},         // RTN_UNICAST
	{0, RT_SCOPE_HOST},             // RTN_LOCAL
	{0, RT_SCOPE_LINK},             // RTN_BROADCAST
	{0, RT_SCOPE_LINK},             // RTN_ANYCAST
	{0, RT_SCOPE_UNIVERSE},         // RTN_MULTICAST
	{-EINVAL, RT_SCOPE_UNIVERSE},   // RTN_BLACKHOLE
	{-EHOSTUNREACH, RT_SCOPE_UNIVERSE},  // RTN_UNREACHABLE
	{-EACCES, RT_SCOPE_UNIVERSE},   // RTN_PROHIBIT
	{-EAGAIN, RT_SCOPE_UNIVERSE},   // RTN_THROW
	{-EINVAL, RT_SCOPE_NOWHERE},    // RTN_NAT
	{-EINVAL, RT_SCOPE_NOWHERE},    // RTN_XRESOLVE
};

fib_info *info_of_hash(hlist_node *n) { return container_of(n, fib_info, fib_hash); }
fib_info *info_of_lhash(hlist_node *n) { return container_of(n, fib_info, fib_lhash); }
fib_nh *nh_of_hash(hlist_node *n) { return container_of(n, fib_nh, nh_hash); }

// Folds the higher bytes into the lowest: index 300 is 0x12C, xor 1 gives 0x12D, and the mask
// leaves bucket 45.
unsigned int fib_devindex_hashfn(unsigned int val)
{
	unsigned int mask = DEVINDEX_HASHSIZE - 1;
	return (val ^ (val >> DEVINDEX_HASHBITS) ^ (val >> (DEVINDEX_HASHBITS * 2))) & mask;
}

// Uses only fields that fib_find_info requires to be equal. A field ignored there must not be
// added here, or equal records would land in different buckets and no longer be shared. Needs a
// nonzero fib_hash_size.
unsigned int fib_info_hashfn(const fib_info *fi)
{
	unsigned int mask = fib_hash_size - 1;
	unsigned int val = (unsigned)fi->fib_nhs;
	val ^= (unsigned)fi->fib_protocol;
	val ^= fi->fib_prefsrc;
	val ^= fi->fib_priority;
	for (int i = 0; i < fi->fib_nhs; i++)
		val ^= fib_devindex_hashfn((unsigned)fi->fib_nh[i].nh_oif);
	return (val ^ (val >> 7) ^ (val >> 12)) & mask;
}

unsigned int fib_laddr_hashfn(__be32 val)
{
	unsigned int mask = fib_hash_size - 1;
	return (val ^ (val >> 7) ^ (val >> 14)) & mask;
}

hlist_head *fib_hash_alloc(unsigned int bytes)
{
	if (bytes <= PAGE_SIZE)
		return (hlist_head *)kzalloc(bytes, GFP_KERNEL);
	return (hlist_head *)__get_free_pages(GFP_KERNEL | GFP_ZERO, (unsigned)get_order(bytes));
}

void fib_hash_free(hlist_head *hash, unsigned int bytes)
{
	if (!hash)
		return;
	if (bytes <= PAGE_SIZE)
		kfree(hash);
	else
		free_pages((unsigned long)hash, (unsigned)get_order(bytes));
}

// Moves the records into two larger tables and frees the old ones. On the first call the old size
// is 0 and both old tables are null, so nothing is moved and fib_hash_free returns at once.
void fib_hash_move(hlist_head *new_info_hash, hlist_head *new_laddrhash, unsigned int new_size)
{
	spin_lock_bh(&fib_info_lock);
	hlist_head *old_info_hash = fib_info_hash, *old_laddrhash = fib_info_laddrhash;
	unsigned int old_size = fib_hash_size;
	// Set before any record moves, because both hash functions take their mask from it.
	fib_hash_size = new_size;
	for (unsigned int i = 0; i < old_size; i++) {
		hlist_node *n = old_info_hash[i].first;
		while (n) {
			hlist_node *next = n->next;
			fib_info *fi = info_of_hash(n);
			hlist_del_init(n);
			hlist_add_head(n, &new_info_hash[fib_info_hashfn(fi)]);
			n = next;
		}
	}
	fib_info_hash = new_info_hash;
	for (unsigned int i = 0; i < old_size; i++) {
		hlist_node *n = old_laddrhash[i].first;
		while (n) {
			hlist_node *next = n->next;
			fib_info *fi = info_of_lhash(n);
			hlist_del_init(n);
			hlist_add_head(n, &new_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
			n = next;
		}
	}
	fib_info_laddrhash = new_laddrhash;
	spin_unlock_bh(&fib_info_lock);
	unsigned int bytes = old_size * sizeof(hlist_head);
	fib_hash_free(old_info_hash, bytes);
	fib_hash_free(old_laddrhash, bytes);
}

// Compares next hops pairwise, so the same hops in another order count as different. The caller
// has checked that both records have the same number. The dead bit is left out, as it is a state
// and not part of the request.
bool nh_comp(const fib_info *fi, const fib_info *ofi)
{
	for (int i = 0; i < fi->fib_nhs; i++) {
		const fib_nh *nh = &fi->fib_nh[i], *onh = &ofi->fib_nh[i];
		if (nh->nh_oif != onh->nh_oif || nh->nh_gw != onh->nh_gw || nh->nh_scope != onh->nh_scope ||
		    nh->nh_weight != onh->nh_weight || nh->nh_tclassid != onh->nh_tclassid ||
		    ((nh->nh_flags ^ onh->nh_flags) & ~RTNH_F_DEAD))
			return false;
	}
	return true;
}

// Returns a record equal to nfi in everything that was requested, or null. One currently flagged
// dead matches too.
fib_info *fib_find_info(const fib_info *nfi)
{
	unsigned int hash = fib_info_hashfn(nfi);
	for (hlist_node *n = fib_info_hash[hash].first; n; n = n->next) {
		fib_info *fi = info_of_hash(n);
		if (fi->fib_net != nfi->fib_net || fi->fib_nhs != nfi->fib_nhs)
			continue;
		if (nfi->fib_protocol == fi->fib_protocol && nfi->fib_prefsrc == fi->fib_prefsrc &&
		    nfi->fib_priority == fi->fib_priority &&
		    !memcmp(nfi->fib_metrics, fi->fib_metrics, sizeof(fi->fib_metrics)) &&
		    ((nfi->fib_flags ^ fi->fib_flags) & ~RTNH_F_DEAD) == 0 && nh_comp(fi, nfi))
			return fi;
	}
	return nullptr;
}

// The next-hop records of a request: each at least a header long and within the list.
bool rtnh_ok(const rtnexthop *rtnh, int remaining)
{
	// The cast keeps the comparison signed; unsigned, a negative remaining would pass as a huge
	// length.
	return remaining >= (int)sizeof(*rtnh) && rtnh->rtnh_len >= sizeof(*rtnh) && rtnh->rtnh_len <= remaining;
}
rtnexthop *rtnh_next(const rtnexthop *rtnh, int *remaining)
{
	// Records start on 4-byte boundaries: a length of 13 advances by 16. If the last one lacks its
	// padding, remaining becomes -3, which rtnh_ok refuses and fib_count_nexthops accepts as the
	// end of the list.
	int totlen = (int)RTA_ALIGN(rtnh->rtnh_len);
	*remaining -= totlen;
	return (rtnexthop *)((char *)rtnh + totlen);
}
nlattr *rtnh_attrs(const rtnexthop *rtnh) { return (nlattr *)((char *)rtnh + RTA_ALIGN(sizeof(*rtnh))); }
int rtnh_attrlen(const rtnexthop *rtnh) { return rtnh->rtnh_len - (int)RTA_ALIGN(sizeof(*rtnh)); }

int fib_count_nexthops(rtnexthop *rtnh, int remaining)
{
	int nhs = 0;
	while (rtnh_ok(rtnh, remaining)) {
		nhs++;
		rtnh = rtnh_next(rtnh, &remaining);
	}
	// Leftover bytes are a malformed list.
	return remaining > 0 ? 0 : nhs;
}

// A 32-bit attribute of a next-hop record. The request checks do not look inside the nest, so
// a short one is refused here rather than read past its end.
int nh_attr_u32(nlattr *attrs, int attrlen, int type, u32 *out, bool *found)
{
	// A missing attribute is no error: the result is 0, found is false and out is left alone.
	nlattr *nla = nla_find(attrs, attrlen, type);
	*found = nla != nullptr;
	if (!nla)
		return 0;
	if (nla_len(nla) < 4)
		return -EINVAL;
	memcpy(out, nla_data(nla), 4);
	return 0;
}

// Fills in as many hops as fib_count_nexthops found in the same list. Hops without attributes keep
// the zero gateway and class from the zeroed allocation.
int fib_get_nhs(fib_info *fi, rtnexthop *rtnh, int remaining, fib_config *cfg)
{
	for (int i = 0; i < fi->fib_nhs; i++) {
		fib_nh *nh = &fi->fib_nh[i];
		if (!rtnh_ok(rtnh, remaining))
			return -EINVAL;
		// The low eight bits come from the hop's own record, the rest from the request as a whole.
		nh->nh_flags = (cfg->fc_flags & ~0xFFu) | rtnh->rtnh_flags;
		nh->nh_oif = rtnh->rtnh_ifindex;
		// The message carries the weight less one, so 0 means weight 1 and a weight is at least 1;
		// fib_dump_info subtracts it again.
		nh->nh_weight = rtnh->rtnh_hops + 1;
		int attrlen = rtnh_attrlen(rtnh);
		if (attrlen > 0) {
			bool found;
			u32 v = 0;
			if (nh_attr_u32(rtnh_attrs(rtnh), attrlen, RTA_GATEWAY, &v, &found))
				return -EINVAL;
			nh->nh_gw = found ? v : 0;
			v = 0;
			if (nh_attr_u32(rtnh_attrs(rtnh), attrlen, RTA_FLOW, &v, &found))
				return -EINVAL;
			nh->nh_tclassid = found ? v : 0;
		}
		rtnh = rtnh_next(rtnh, &remaining);
	}
	return 0;
}

// Settles device and scope of one next hop and checks that it is usable. On success nh_dev holds a
// device reference. Some failures also leave one, which free_fib_info drops.
int fib_check_nh(fib_config *cfg, fib_info *fi, fib_nh *nh)
{
	net *net = cfg->fc_nlinfo.nl_net;
	if (nh->nh_gw) {
		fib_result res;
		// With the onlink flag the gateway is taken as directly reachable on the named device, so
		// no route to it is looked up.
		if (nh->nh_flags & RTNH_F_ONLINK) {
			if (cfg->fc_scope >= RT_SCOPE_LINK)
				return -EINVAL;
			if (inet_addr_type(net, nh->nh_gw) != RTN_UNICAST)
				return -EINVAL;
			net_device *dev = __dev_get_by_index(net, nh->nh_oif);
			if (!dev)
				return -ENODEV;
			if (!(dev->flags & IFF_UP))
				return -ENETDOWN;
			nh->nh_dev = dev;
			dev_hold(dev);
			nh->nh_scope = RT_SCOPE_LINK;
			return 0;
		}
		flowi fl;
		memset(&fl, 0, sizeof(fl));
		fl.fl4_dst = nh->nh_gw;
		// The gateway must be reached by a route of nearer scope than the new one, at least link
		// scope. A universe request (0) asks for max(1, 253) = 253, so a gateway that itself lies
		// behind another gateway isn't accepted.
		fl.fl4_scope = (u8)max_t(int, cfg->fc_scope + 1, RT_SCOPE_LINK);
		fl.oif = nh->nh_oif;
		memset(&res, 0, sizeof(res));
		int err = fib_lookup(net, &fl, &res);
		if (err)
			return err;
		err = -EINVAL;
		if (res.type != RTN_UNICAST && res.type != RTN_LOCAL)
			goto out;
		nh->nh_scope = res.scope;
		// The lookup also supplies the interface when the request named just a gateway.
		nh->nh_oif = fib_res_nh(res).nh_oif;
		nh->nh_dev = fib_res_nh(res).nh_dev;
		if (!nh->nh_dev)
			goto out;
		// Held before the state check; if the device is down, the reference is released with the
		// record.
		dev_hold(nh->nh_dev);
		err = -ENETDOWN;
		if (!(nh->nh_dev->flags & IFF_UP))
			goto out;
		err = 0;
	out:
		// Gives back the reference the lookup took, on success as well as failure.
		fib_res_put(&res);
		return err;
	}
	if (nh->nh_flags & (RTNH_F_PERVASIVE | RTNH_F_ONLINK))
		return -EINVAL;
	in_device *in_dev = inetdev_by_index(net, nh->nh_oif);
	if (!in_dev)
		return -ENODEV;
	if (!(in_dev->dev->flags & IFF_UP)) {
		in_dev_put(in_dev);
		return -ENETDOWN;
	}
	nh->nh_dev = in_dev->dev;
	dev_hold(nh->nh_dev);
	// No gateway: the destination is on the link itself, so the hop's own scope is host.
	nh->nh_scope = RT_SCOPE_HOST;
	in_dev_put(in_dev);
	(void)fi;
	return 0;
}

}  // namespace

extern "C" {

// Frees a record that is marked dead, with the device references of its hops. A record not so
// marked is reported and kept, so callers set fib_dead first, even for one that was not linked.
// The count drops here, matching the increment in fib_create_info.
void free_fib_info(fib_info *fi)
{
	if (!fi->fib_dead) {
		printk(KERN_WARNING "Freeing alive fib_info %p\n", fi);
		return;
	}
	for (int i = 0; i < fi->fib_nhs; i++)
		if (fi->fib_nh[i].nh_dev)
			dev_put(fi->fib_nh[i].nh_dev);
	fib_info_cnt--;
	kfree(fi);
}

// Drops one route's use of the record; null is accepted. fib_treeref counts routes, fib_clntref
// counts holders such as lookup results. With the last route gone the record leaves the hash
// tables, but it lives on until the last holder lets go.
void fib_release_info(fib_info *fi)
{
	spin_lock_bh(&fib_info_lock);
	if (fi && --fi->fib_treeref == 0) {
		hlist_del_init(&fi->fib_hash);
		if (fi->fib_prefsrc)
			hlist_del_init(&fi->fib_lhash);
		for (int i = 0; i < fi->fib_nhs; i++) {
			if (!fi->fib_nh[i].nh_dev)
				continue;
			hlist_del_init(&fi->fib_nh[i].nh_hash);
		}
		// Set before the put, because free_fib_info refuses a record not marked dead. The put
		// returns the reference that fib_create_info took on behalf of the tree.
		fi->fib_dead = 1;
		fib_info_put(fi);
	}
	spin_unlock_bh(&fib_info_lock);
}

// Returns 0 if some live next hop uses this gateway on this device, else -1.
int ip_fib_check_default(__be32 gw, net_device *dev)
{
	spin_lock(&fib_info_lock);
	unsigned int hash = fib_devindex_hashfn((unsigned)dev->ifindex);
	for (hlist_node *n = fib_info_devhash[hash].first; n; n = n->next) {
		fib_nh *nh = nh_of_hash(n);
		if (nh->nh_dev == dev && nh->nh_gw == gw && !(nh->nh_flags & RTNH_F_DEAD)) {
			spin_unlock(&fib_info_lock);
			return 0;
		}
	}
	spin_unlock(&fib_info_lock);
	return -1;
}

// Returns 0 if the candidate's gateway is good enough to take, else 1. A valid but unconfirmed
// gateway is passed over if it is the current default. With default 0 and two stale gateways,
// candidate 0 is noted as last resort and candidate 1 is taken; next time the roles are reversed.
int fib_detect_death(fib_info *fi, int order, fib_info **last_resort, int *last_idx, int dflt)
{
	u8 state = arp_gateway_state(fi->fib_nh[0].nh_dev, fi->fib_nh[0].nh_gw);
	if (state == NUD_REACHABLE)
		return 0;
	if ((state & NUD_VALID) && order != dflt)
		return 0;
	// A valid gateway replaces any earlier last resort. One in no valid state is noted only if
	// there is none yet and it comes after the current default.
	if ((state & NUD_VALID) || (*last_idx < 0 && order > dflt)) {
		*last_resort = fi;
		*last_idx = order;
	}
	return 1;
}

// Compares a delete request with a record: 0 is a match, 1 a mismatch, negative a malformed hop
// list. Fields the request leaves at zero are not compared.
int fib_nh_match(fib_config *cfg, fib_info *fi)
{
	if (cfg->fc_priority && cfg->fc_priority != fi->fib_priority)
		return 1;
	if (cfg->fc_oif || cfg->fc_gw) {
		if ((!cfg->fc_oif || cfg->fc_oif == fi->fib_nh[0].nh_oif) &&
		    (!cfg->fc_gw || cfg->fc_gw == fi->fib_nh[0].nh_gw))
			return 0;
		return 1;
	}
	// The request names no hop at all, so any record with a fitting priority will do.
	if (!cfg->fc_mp)
		return 0;
	rtnexthop *rtnh = cfg->fc_mp;
	int remaining = cfg->fc_mp_len;
	for (int i = 0; i < fi->fib_nhs; i++) {
		fib_nh *nh = &fi->fib_nh[i];
		// Also reached when the request lists fewer hops than the record has, which therefore
		// counts as no match.
		if (!rtnh_ok(rtnh, remaining))
			return -EINVAL;
		if (rtnh->rtnh_ifindex && rtnh->rtnh_ifindex != nh->nh_oif)
			return 1;
		int attrlen = rtnh_attrlen(rtnh);
		if (attrlen > 0) {
			bool found;
			u32 v = 0;
			if (nh_attr_u32(rtnh_attrs(rtnh), attrlen, RTA_GATEWAY, &v, &found))
				return -EINVAL;
			if (found && v != nh->nh_gw)
				return 1;
			if (nh_attr_u32(rtnh_attrs(rtnh), attrlen, RTA_FLOW, &v, &found))
				return -EINVAL;
			if (found && v != nh->nh_tclassid)
				return 1;
		}
		rtnh = rtnh_next(rtnh, &remaining);
	}
	return 0;
}

// Builds a record from a request, or returns an equal one already in use, with one more tree
// reference either way. Failure gives an ERR_PTR, not null. The steps are validation, table
// growth, filling in, checking the hops, then sharing or linking.
fib_info *fib_create_info(fib_config *cfg)
{
	int err, nhs = 1;
	fib_info *fi = nullptr, *ofi;
	net *net = cfg->fc_nlinfo.nl_net;

	// Must come first, as the type indexes fib_props.
	if (cfg->fc_type > RTN_MAX)
		return (fib_info *)ERR_PTR(-EINVAL);
	if (fib_props[cfg->fc_type].scope > cfg->fc_scope)
		return (fib_info *)ERR_PTR(-EINVAL);
	if (cfg->fc_mp) {
		nhs = fib_count_nexthops(cfg->fc_mp, cfg->fc_mp_len);
		if (nhs == 0)
			return (fib_info *)ERR_PTR(-EINVAL);
	}

	err = -ENOBUFS;
	// Keeps about one record per bucket: the sizes run 1, 2, 4, 8 as the first, second, third and
	// fifth record are made. If growing fails, the old tables go on serving; only with no table at
	// all is the request refused.
	if (fib_info_cnt >= fib_hash_size) {
		unsigned int new_size = fib_hash_size << 1;
		if (!new_size)
			new_size = 1;
		unsigned int bytes = new_size * sizeof(hlist_head);
		hlist_head *new_info_hash = fib_hash_alloc(bytes);
		hlist_head *new_laddrhash = fib_hash_alloc(bytes);
		if (!new_info_hash || !new_laddrhash) {
			fib_hash_free(new_info_hash, bytes);
			fib_hash_free(new_laddrhash, bytes);
		} else {
			fib_hash_move(new_info_hash, new_laddrhash, new_size);
		}
		if (!fib_hash_size)
			return (fib_info *)ERR_PTR(-ENOBUFS);
	}

	fi = (fib_info *)kzalloc(sizeof(fib_info) + (size_t)nhs * sizeof(fib_nh), GFP_KERNEL);
	if (!fi)
		return (fib_info *)ERR_PTR(-ENOBUFS);
	// Counted before anything can fail, since free_fib_info on the failure path counts down again.
	fib_info_cnt++;
	fi->fib_net = net;
	fi->fib_protocol = cfg->fc_protocol;
	fi->fib_flags = cfg->fc_flags;
	fi->fib_priority = cfg->fc_priority;
	fi->fib_prefsrc = cfg->fc_prefsrc;
	fi->fib_nhs = nhs;
	for (int i = 0; i < nhs; i++)
		fi->fib_nh[i].nh_parent = fi;

	if (cfg->fc_mx) {
		nlattr *nla;
		int remaining;
		nla_for_each_attr(nla, cfg->fc_mx, cfg->fc_mx_len, remaining) {
			// Metric types start at 1 and the array at 0, so type 2 goes to index 1. Type 0 is
			// skipped and anything above RTAX_MAX is refused.
			int type = nla_type(nla);
			if (!type)
				continue;
			err = -EINVAL;
			if (type > RTAX_MAX)
				goto failure;
			// Each metric is a 32-bit value: a shorter attribute is refused, not read past.
			if (nla_len(nla) < 4)
				goto failure;
			memcpy(&fi->fib_metrics[type - 1], nla_data(nla), 4);
		}
	}

	if (cfg->fc_mp) {
		err = fib_get_nhs(fi, cfg->fc_mp, cfg->fc_mp_len, cfg);
		if (err)
			goto failure;
		// A request with a hop list may name a single interface, gateway or class as well, but
		// these must agree with the first hop.
		err = -EINVAL;
		if (cfg->fc_oif && fi->fib_nh[0].nh_oif != cfg->fc_oif)
			goto failure;
		if (cfg->fc_gw && fi->fib_nh[0].nh_gw != cfg->fc_gw)
			goto failure;
		if (cfg->fc_flow && fi->fib_nh[0].nh_tclassid != cfg->fc_flow)
			goto failure;
	} else {
		fib_nh *nh = fi->fib_nh;
		nh->nh_oif = cfg->fc_oif;
		nh->nh_gw = cfg->fc_gw;
		nh->nh_flags = cfg->fc_flags;
		nh->nh_tclassid = cfg->fc_flow;
		nh->nh_weight = 1;
	}

	// Types such as blackhole or unreachable lead nowhere, so a next hop is refused and the device
	// checks are skipped; nh_dev stays null.
	if (fib_props[cfg->fc_type].error) {
		err = -EINVAL;
		if (cfg->fc_gw || cfg->fc_oif || cfg->fc_mp)
			goto failure;
		goto link_it;
	}

	err = -EINVAL;
	if (cfg->fc_scope > RT_SCOPE_HOST)
		goto failure;
	// A host-scope route has one hop and no gateway. RT_SCOPE_NOWHERE on the hop is what lets
	// fib_sync_down_dev spare it when called without force.
	if (cfg->fc_scope == RT_SCOPE_HOST) {
		fib_nh *nh = fi->fib_nh;
		if (nhs != 1 || nh->nh_gw)
			goto failure;
		nh->nh_scope = RT_SCOPE_NOWHERE;
		nh->nh_dev = dev_get_by_index(net, fi->fib_nh->nh_oif);
		err = -ENODEV;
		if (!nh->nh_dev)
			goto failure;
	} else {
		for (int i = 0; i < nhs; i++) {
			err = fib_check_nh(cfg, fi, &fi->fib_nh[i]);
			if (err != 0)
				goto failure;
		}
	}

	if (fi->fib_prefsrc) {
		// The preferred source must be a local address already, unless this very request is adding
		// it as a local route.
		if (cfg->fc_type != RTN_LOCAL || !cfg->fc_dst || fi->fib_prefsrc != cfg->fc_dst)
			if (inet_addr_type(net, fi->fib_prefsrc) != RTN_LOCAL) {
				err = -EINVAL;
				goto failure;
			}
	}

link_it:
	ofi = fib_find_info(fi);
	if (ofi) {
		// An equal record exists: the new one is thrown away, and marking it dead is what allows
		// that.
		fi->fib_dead = 1;
		free_fib_info(fi);
		ofi->fib_treeref++;
		return ofi;
	}
	// The first route's tree reference, together with one client reference held for the tree as a
	// whole.
	fi->fib_treeref++;
	__atomic_add_fetch(&fi->fib_clntref.counter, 1, __ATOMIC_SEQ_CST);
	spin_lock_bh(&fib_info_lock);
	hlist_add_head(&fi->fib_hash, &fib_info_hash[fib_info_hashfn(fi)]);
	if (fi->fib_prefsrc)
		hlist_add_head(&fi->fib_lhash, &fib_info_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
	for (int i = 0; i < fi->fib_nhs; i++) {
		fib_nh *nh = &fi->fib_nh[i];
		// Error types have no device and stay out of the device hash; fib_release_info applies the
		// same test when unlinking.
		if (!nh->nh_dev)
			continue;
		hlist_add_head(&nh->nh_hash, &fib_info_devhash[fib_devindex_hashfn((unsigned)nh->nh_dev->ifindex)]);
	}
	spin_unlock_bh(&fib_info_lock);
	return fi;

failure:
	// Hops not yet checked still have a null nh_dev from the zeroed allocation, so only references
	// really taken are dropped.
	fi->fib_dead = 1;
	free_fib_info(fi);
	return (fib_info *)ERR_PTR(err);
}

// Tries a node's routes in list order. Returns 0 with res filled in and a client reference taken,
// a negative error from an error type, or 1 if none fits, on which the zone walk goes on.
int fib_semantic_match(list_head *head, const flowi *flp, fib_result *res, int prefixlen)
{
	for (fib_alias *fa : list_entries(head, &fib_alias::fa_list)) {
		// A route with TOS 0 fits any packet. Since TOS falls along the list, an exact match is
		// met before it.
		if (fa->fa_tos && fa->fa_tos != flp->fl4_tos)
			continue;
		// Higher scope values are nearer, so this skips routes that reach further than the lookup
		// allows.
		if (fa->fa_scope < flp->fl4_scope)
			continue;
		// Tells a later replace or delete that cached results may stem from this route and need
		// flushing.
		fa->fa_state |= FA_S_ACCESSED;
		// Tested before the next hops, because error types have no usable ones.
		int err = fib_props[fa->fa_type].error;
		if (err)
			return err;
		fib_info *fi = fa->fa_info;
		if (fi->fib_flags & RTNH_F_DEAD)
			continue;
		switch (fa->fa_type) {
		case RTN_UNICAST:
		case RTN_LOCAL:
		case RTN_BROADCAST:
		case RTN_ANYCAST:
		case RTN_MULTICAST:
			for (int nhsel = 0; nhsel < fi->fib_nhs; nhsel++) {
				const fib_nh *nh = &fi->fib_nh[nhsel];
				// One dead hop doesn't rule out the route; the first live hop on the wanted
				// interface is taken.
				if (nh->nh_flags & RTNH_F_DEAD)
					continue;
				if (!flp->oif || flp->oif == nh->nh_oif) {
					res->prefixlen = (u8)prefixlen;
					res->nh_sel = (u8)nhsel;
					res->type = fa->fa_type;
					res->scope = fa->fa_scope;
					res->fi = fi;
					__atomic_add_fetch(&fi->fib_clntref.counter, 1, __ATOMIC_SEQ_CST);
					return 0;
				}
			}
			break;
		default:
			printk(KERN_WARNING "fib_semantic_match bad type %#x\n", fa->fa_type);
			return -EINVAL;
		}
	}
	return 1;
}

__be32 __fib_res_prefsrc(fib_result *res)
{
	return inet_select_addr(fib_res_nh(*res).nh_dev, fib_res_nh(*res).nh_gw, res->scope);
}

// Spreads lookups over the hops by weight. Each live hop starts a round with nh_power equal to its
// weight and pays one per pick; when fib_power, the sum, is used up, a new round begins. Weights 2
// and 1 give the first hop two picks and the second one in every three.
void fib_select_multipath(const flowi *, fib_result *res)
{
	fib_info *fi = res->fi;
	spin_lock_bh(&fib_multipath_lock);
	if (fi->fib_power <= 0) {
		int power = 0;
		for (int i = 0; i < fi->fib_nhs; i++) {
			fib_nh *nh = &fi->fib_nh[i];
			if (!(nh->nh_flags & RTNH_F_DEAD)) {
				power += nh->nh_weight;
				nh->nh_power = nh->nh_weight;
			}
		}
		fi->fib_power = power;
		// All hops are dead; hop 0 is reported, and returning here avoids a division by zero
		// below.
		if (power <= 0) {
			spin_unlock_bh(&fib_multipath_lock);
			res->nh_sel = 0;
			return;
		}
	}
	// w lies between 0 and fib_power - 1. With shares 1 and 3 left, w = 3 drops to 2 at the first
	// hop and below zero at the second, which is chosen. Larger shares cover more values of w.
	int w = (int)(jiffies % (unsigned long)fi->fib_power);
	for (int i = 0; i < fi->fib_nhs; i++) {
		fib_nh *nh = &fi->fib_nh[i];
		if (!(nh->nh_flags & RTNH_F_DEAD) && nh->nh_power) {
			if ((w -= nh->nh_power) <= 0) {
				nh->nh_power--;
				fi->fib_power--;
				res->nh_sel = (u8)i;
				spin_unlock_bh(&fib_multipath_lock);
				return;
			}
		}
	}
	res->nh_sel = 0;
	spin_unlock_bh(&fib_multipath_lock);
}

// Flags the records whose preferred source is the removed address and returns how many. The routes
// themselves stay until the tables are flushed.
int fib_sync_down_addr(net *net, __be32 local)
{
	int ret = 0;
	// Before the first record there is no table; records without a preferred source are not hashed
	// here, so address 0 finds nothing.
	if (!fib_info_laddrhash || local == 0)
		return 0;
	for (hlist_node *n = fib_info_laddrhash[fib_laddr_hashfn(local)].first; n; n = n->next) {
		fib_info *fi = info_of_lhash(n);
		if (fi->fib_net != net)
			continue;
		if (fi->fib_prefsrc == local) {
			fi->fib_flags |= RTNH_F_DEAD;
			ret++;
		}
	}
	return ret;
}

// Marks the hops on a device dead, and a record too once all its hops are. Returns the number of
// dead records found, which a table flush can then remove.
int fib_sync_down_dev(net_device *dev, int force)
{
	int ret = 0;
	int scope = RT_SCOPE_NOWHERE;
	fib_info *prev_fi = nullptr;
	// Without force, hops of scope RT_SCOPE_NOWHERE, those of host routes, survive. The value -1
	// equals no hop's scope, so force spares none.
	if (force)
		scope = -1;
	unsigned int hash = fib_devindex_hashfn((unsigned)dev->ifindex);
	for (hlist_node *n = fib_info_devhash[hash].first; n; n = n->next) {
		fib_nh *nh = nh_of_hash(n);
		fib_info *fi = nh->nh_parent;
		// Hops of one record on the same device were hashed one after another and stand side by
		// side, so remembering the last record is enough to handle it once.
		if (nh->nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		int dead = 0;
		for (int i = 0; i < fi->fib_nhs; i++) {
			fib_nh *nexthop = &fi->fib_nh[i];
			if (nexthop->nh_flags & RTNH_F_DEAD) {
				dead++;
			} else if (nexthop->nh_dev == dev && nexthop->nh_scope != scope) {
				nexthop->nh_flags |= RTNH_F_DEAD;
				spin_lock_bh(&fib_multipath_lock);
				// Takes the hop's unused share out of the total, so fib_power again equals what
				// the live hops have left.
				fi->fib_power -= nexthop->nh_power;
				nexthop->nh_power = 0;
				spin_unlock_bh(&fib_multipath_lock);
				dead++;
			}
			// Above 1, a single hop on this device condemns the whole record, even if other hops
			// are alive.
			if (force > 1 && nexthop->nh_dev == dev) {
				dead = fi->fib_nhs;
				break;
			}
		}
		if (dead == fi->fib_nhs) {
			fi->fib_flags |= RTNH_F_DEAD;
			ret++;
		}
	}
	return ret;
}

// Revives the hops on a device that is up again and has IPv4 configuration. Returns the number of
// records on it with at least one live hop, including those that were not dead before.
int fib_sync_up(net_device *dev)
{
	int ret = 0;
	fib_info *prev_fi = nullptr;
	if (!(dev->flags & IFF_UP))
		return 0;
	unsigned int hash = fib_devindex_hashfn((unsigned)dev->ifindex);
	for (hlist_node *n = fib_info_devhash[hash].first; n; n = n->next) {
		fib_nh *nh = nh_of_hash(n);
		fib_info *fi = nh->nh_parent;
		if (nh->nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		int alive = 0;
		for (int i = 0; i < fi->fib_nhs; i++) {
			fib_nh *nexthop = &fi->fib_nh[i];
			if (!(nexthop->nh_flags & RTNH_F_DEAD)) {
				alive++;
				continue;
			}
			if (!nexthop->nh_dev || !(nexthop->nh_dev->flags & IFF_UP))
				continue;
			if (nexthop->nh_dev != dev || !__in_dev_get_rtnl(dev))
				continue;
			alive++;
			spin_lock_bh(&fib_multipath_lock);
			// With no share the hop sits out the current round, and fib_power stays correct; it
			// joins in at the next refill.
			nexthop->nh_power = 0;
			nexthop->nh_flags &= ~RTNH_F_DEAD;
			spin_unlock_bh(&fib_multipath_lock);
		}
		if (alive > 0) {
			fi->fib_flags &= ~RTNH_F_DEAD;
			ret++;
		}
	}
	return ret;
}

// Appends one route message to skb and returns the result of nlmsg_end. If it doesn't fit, the
// partial message is taken out again and -EMSGSIZE returned, so a dump can send what it has and
// retry this route.
int fib_dump_info(sk_buff *skb, u32 pid, u32 seq, int event, u32 tb_id, u8 type, u8 scope, __be32 dst,
		  int dst_len, u8 tos, fib_info *fi, unsigned int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(rtmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *rtm = (rtmsg *)nlmsg_data(nlh);
	rtm->rtm_family = AF_INET;
	rtm->rtm_dst_len = (u8)dst_len;
	rtm->rtm_src_len = 0;
	rtm->rtm_tos = tos;
	// The header field has eight bits: table 1000 shows as RT_TABLE_COMPAT there, and its real
	// number travels in RTA_TABLE.
	rtm->rtm_table = tb_id < 256 ? (u8)tb_id : (u8)RT_TABLE_COMPAT;
	rtm->rtm_type = type;
	rtm->rtm_flags = fi->fib_flags;
	rtm->rtm_scope = scope;
	rtm->rtm_protocol = (u8)fi->fib_protocol;
	if (nla_put_u32(skb, RTA_TABLE, tb_id))
		goto nla_put_failure;
	if (rtm->rtm_dst_len && nla_put_u32(skb, RTA_DST, dst))
		goto nla_put_failure;
	if (fi->fib_priority && nla_put_u32(skb, RTA_PRIORITY, fi->fib_priority))
		goto nla_put_failure;
	{
		nlattr *mx = nla_nest_start(skb, RTA_METRICS);
		if (!mx)
			goto nla_put_failure;
		for (int i = 0; i < RTAX_MAX; i++)
			if (fi->fib_metrics[i] && nla_put_u32(skb, i + 1, fi->fib_metrics[i]))
				goto nla_put_failure;
		if (!nla_len(mx))
			nla_nest_cancel(skb, mx);
		else
			nla_nest_end(skb, mx);
	}
	if (fi->fib_prefsrc && nla_put_u32(skb, RTA_PREFSRC, fi->fib_prefsrc))
		goto nla_put_failure;
	if (fi->fib_nhs == 1) {
		if ((fi->fib_nh->nh_gw && nla_put_u32(skb, RTA_GATEWAY, fi->fib_nh->nh_gw)) ||
		    (fi->fib_nh->nh_oif && nla_put_u32(skb, RTA_OIF, (u32)fi->fib_nh->nh_oif)) ||
		    (fi->fib_nh[0].nh_tclassid && nla_put_u32(skb, RTA_FLOW, fi->fib_nh[0].nh_tclassid)))
			goto nla_put_failure;
	} else {
		nlattr *mp = nla_nest_start(skb, RTA_MULTIPATH);
		if (!mp)
			goto nla_put_failure;
		for (int i = 0; i < fi->fib_nhs; i++) {
			fib_nh *nh = &fi->fib_nh[i];
			auto *rtnh = (rtnexthop *)nla_reserve_nohdr(skb, sizeof(rtnexthop));
			if (!rtnh)
				goto nla_put_failure;
			rtnh->rtnh_flags = (u8)(nh->nh_flags & 0xFF);
			rtnh->rtnh_hops = (u8)(nh->nh_weight - 1);
			rtnh->rtnh_ifindex = nh->nh_oif;
			if ((nh->nh_gw && nla_put_u32(skb, RTA_GATEWAY, nh->nh_gw)) ||
			    (nh->nh_tclassid && nla_put_u32(skb, RTA_FLOW, nh->nh_tclassid)))
				goto nla_put_failure;
			// Known only after the hop's attributes are in place, since the length covers them as
			// well.
			rtnh->rtnh_len = (u16)(skb->tail - (unsigned char *)rtnh);
		}
		nla_nest_end(skb, mp);
	}
	return nlmsg_end(skb, nlh);

nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Tells listeners of the IPv4 route group about a change. A failure is recorded on their sockets
// rather than returned, so the route change stands in any case.
void rtmsg_fib(int event, __be32 key, fib_alias *fa, int dst_len, u32 tb_id, nl_info *info,
	       unsigned int nlm_flags)
{
	u32 seq = info->nlh ? info->nlh->nlmsg_seq : 0;
	int err = -ENOBUFS;
	// Sized by the number of hops, 228 bytes for two. Running out of room would mean this sum is
	// too small, hence the warning below.
	sk_buff *skb = alloc_skb((unsigned)(172 + 28 * fa->fa_info->fib_nhs), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = fib_dump_info(skb, info->pid, seq, event, tb_id, fa->fa_type, fa->fa_scope, key, dst_len,
			    fa->fa_tos, fa->fa_info, nlm_flags);
	if (err < 0) {
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, info->nl_net, info->pid, RTNLGRP_IPV4_ROUTE, info->nlh, GFP_KERNEL);
	return;
errout:
	if (err < 0)
		rtnl_set_sk_err(info->nl_net, RTNLGRP_IPV4_ROUTE, err);
}
}
