// Stateless autoconfiguration: interface identifiers from link-layer addresses, addresses and
// on-link routes from advertised prefixes, the lifetimes of every non-permanent address, and
// temporary addresses with random identifiers that are renewed before they are preferred no
// more.
#include <quorv/addrconf.h>
#include <quorv/arp.h>
#include <quorv/neighbour.h>
#include <quorv/sched.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/rtnetlink.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include "addrconf_internal.h"

namespace {

// Turns advertised prefixes into routes and addresses and then ages those addresses.
// addrconf_prefix_rcv checks an option and passes it to onlink_prefix for the route and to
// autonomous_prefix for the address, which may in turn ask for a temporary one. addrconf_verify
// walks the address hash from a single timer, where verify_one deletes, deprecates or renews and
// reports the next deadline. Age is counted in seconds from a record's tstamp, so the code that
// changes lifetimes resets that stamp too. Work that needs the hash write lock or the device lock
// is done after the hash read lock is dropped.
constexpr unsigned long ADDR_CHECK_FREQUENCY = 120 * HZ;
constexpr unsigned long ADDRCONF_TIMER_FUZZ_MAX = HZ;
constexpr u32 MIN_VALID_LIFETIME = 2 * 3600;
constexpr int PREFIX_INFO_LEN = 32;

// Laid over the raw option bytes, so order and sizes must stay as they are: 4 single bytes, 3
// words of 4 and a 16-byte address make 32, which the assertion below checks. Multi-byte fields
// are in network order.
struct prefix_info {
	u8 type;
	u8 length;
	u8 prefix_len;
	u8 flags;  // 0x80 on-link, 0x40 autonomous
	__be32 valid;
	__be32 prefered;
	__be32 reserved2;
	in6_addr prefix;
};
static_assert(sizeof(prefix_info) == PREFIX_INFO_LEN);

timer_list addr_chk_timer;
// Serialises whole runs of addrconf_verify, which is called both from the timer and directly, so
// that two runs don't both rearm the timer.
spinlock_t addrconf_verify_lock = __SPIN_LOCK_UNLOCKED(addrconf_verify_lock);

// Refuses identifiers with a fixed meaning: the reserved subnet anycast block, where
// fd:ff:ff:ff:ff:ff:ff:80 is refused but a last byte of 7f is accepted, the ISATAP pattern
// 00:00:5e:fe, and all zeros.
bool rndid_acceptable(const u8 *id)
{
	bool reserved_anycast = id[0] == 0xFD && id[1] == 0xFF && id[2] == 0xFF && id[3] == 0xFF && id[4] == 0xFF &&
				id[5] == 0xFF && id[6] == 0xFF && (id[7] & 0x80);
	bool isatap = id[0] == 0 && id[1] == 0 && id[2] == 0x5E && id[3] == 0xFE;
	bool zero = true;
	for (int i = 0; i < 8; i++)
		zero = zero && id[i] == 0;
	return !reserved_anycast && !isatap && !zero;
}

// Spreads a 6-byte hardware address over 8 bytes. 00:11:22:33:44:55 becomes
// 02:11:22:ff:fe:33:44:55, with the universal bit flipped. With dev_id 1 it becomes
// 00:11:22:00:01:33:44:55, and that bit stays as it was, as several devices may share the address.
int eui64_ether(u8 *eui, const net_device *dev)
{
	if (dev->addr_len != 6)
		return -1;
	memcpy(eui, dev->dev_addr, 3);
	memcpy(eui + 5, dev->dev_addr + 3, 3);
	if (dev->dev_id) {
		eui[3] = (u8)(dev->dev_id >> 8);
		eui[4] = (u8)(dev->dev_id & 0xFF);
	} else {
		eui[3] = 0xFF;
		eui[4] = 0xFE;
		eui[0] ^= 2;
	}
	return 0;
}

// Seconds the advance of a temporary address's replacement takes. The retransmit time comes
// from router advertisements: the product is taken wide and held at the largest advance.
u32 regen_advance(const inet6_dev *idev)
{
	// Negative settings count as zero. With 3 retries, 1 probe and a retransmit time of one second
	// in ticks, the result is 3 seconds.
	auto count = [](int v) -> u64 { return v > 0 ? (u64)v : 0; };
	u64 ticks = count(idev->cnf.regen_max_retry) * count(idev->cnf.dad_transmits) *
		    count(idev->nd_parms->retrans_time);
	u64 seconds = ticks / HZ;
	return seconds > 0xffffffffULL ? 0xffffffffU : (u32)seconds;
}

unsigned long earlier(unsigned long a, unsigned long b) { return time_before(a, b) ? a : b; }

// One address of the periodic check; true when the bucket must be walked again.
bool verify_one(inet6_ifaddr *ifp, unsigned long now, unsigned long *next)
{
	exec_env_guard<> env(ifp->idev->dev->owner_env, "addrconf_verify", "ifp->idev->dev->owner_env", "old_env");
	spin_lock(&ifp->lock);
	unsigned long age = (now - ifp->tstamp) / HZ;
	u32 advance = regen_advance(ifp->idev);
	// Entered with the hash lock held for reading. Deleting needs it for writing, so it has to be
	// dropped first; the extra hold keeps the record alive meanwhile and is consumed by
	// ipv6_del_addr. The bucket may have changed by then, hence the true result.
	if (ifp->valid_lft != INFINITY_LIFE_TIME && age >= ifp->valid_lft) {
		spin_unlock(&ifp->lock);
		in6_ifa_hold(ifp);
		read_unlock(&addrconf_hash_lock);
		ipv6_del_addr(ifp);
		read_lock(&addrconf_hash_lock);
		return true;
	}
	if (ifp->prefered_lft == INFINITY_LIFE_TIME) {
		spin_unlock(&ifp->lock);
		return false;
	}
	if (age >= ifp->prefered_lft) {
		// The notice goes out just on the change to deprecated. On the repeated walk the flag is
		// already set, so the address returns false and the walk can move on.
		bool deprecate = !(ifp->flags & IFA_F_DEPRECATED);
		ifp->flags |= IFA_F_DEPRECATED;
		*next = earlier(*next, ifp->tstamp + ifp->valid_lft * (unsigned long)HZ);
		spin_unlock(&ifp->lock);
		if (deprecate) {
			in6_ifa_hold(ifp);
			read_unlock(&addrconf_hash_lock);
			ipv6_ifa_notify(0, ifp);
			in6_ifa_put(ifp);
			read_lock(&addrconf_hash_lock);
			return true;
		}
		return false;
	}
	if ((ifp->flags & IFA_F_TEMPORARY) && !(ifp->flags & IFA_F_TENTATIVE)) {
		// Renewal starts early enough for the new address to finish its checks: with a preferred
		// lifetime of 86400 and an advance of 3, it is due at age 86397.
		if (age + advance >= ifp->prefered_lft) {
			inet6_ifaddr *ifpub = ifp->ifpub;
			*next = earlier(*next, ifp->tstamp + ifp->prefered_lft * (unsigned long)HZ);
			if (!ifp->regen_count && ifpub) {
				// Marks that a replacement was asked for, so the repeated walk doesn't ask again.
				ifp->regen_count++;
				in6_ifa_hold(ifp);
				in6_ifa_hold(ifpub);
				spin_unlock(&ifp->lock);
				// Both locks must go before ipv6_create_tempaddr, which takes the device lock and,
				// through ipv6_add_addr, the hash write lock. The two holds taken above keep the
				// records valid until then.
				read_unlock(&addrconf_hash_lock);
				spin_lock(&ifpub->lock);
				// Gives the public address a fresh set of tries, as ipv6_create_tempaddr counts
				// them there.
				ifpub->regen_count = 0;
				spin_unlock(&ifpub->lock);
				ipv6_create_tempaddr(ifpub, ifp);
				in6_ifa_put(ifpub);
				in6_ifa_put(ifp);
				read_lock(&addrconf_hash_lock);
				return true;
			}
		} else {
			*next = earlier(*next, ifp->tstamp + ifp->prefered_lft * (unsigned long)HZ - advance * (unsigned long)HZ);
		}
	} else {
		*next = earlier(*next, ifp->tstamp + ifp->prefered_lft * (unsigned long)HZ);
	}
	spin_unlock(&ifp->lock);
	return false;
}

// The advertised lifetimes an existing address takes (RFC 4862 5.5.3 e): false when none.
bool new_lifetimes(inet6_ifaddr *ifp, bool created, u32 valid, u32 prefered, u32 *out_valid, u32 *out_pref)
{
	// Caller holds ifp->lock. A new address takes the advertised values as they are, since it has
	// no older lifetime to protect.
	if (created) {
		*out_valid = valid;
		*out_pref = prefered;
		return true;
	}
	u32 age = (u32)((jiffies - ifp->tstamp) / HZ);
	u32 stored = ifp->valid_lft > age ? ifp->valid_lft - age : 0;
	// Comes after the subtraction because an infinite lifetime does not shrink with age.
	if (ifp->valid_lft == INFINITY_LIFE_TIME)
		stored = INFINITY_LIFE_TIME;
	if (stored == 0)
		return false;
	// Longer lifetimes are accepted freely, but a short advertisement can't end an address at
	// once. With 86400 seconds left, an advertised 600 is raised to 7200; with 3600 left, the 3600
	// stay and just the preferred lifetime is taken over.
	if (valid > MIN_VALID_LIFETIME || valid > stored) {
		*out_valid = valid;
		*out_pref = prefered;
		return true;
	}
	if (stored <= MIN_VALID_LIFETIME) {
		// Nothing would change, so tstamp is left alone too and the address keeps ageing.
		if (prefered == ifp->prefered_lft)
			return false;
		*out_valid = stored;
		*out_pref = prefered;
		return true;
	}
	*out_valid = MIN_VALID_LIFETIME;
	*out_pref = prefered < MIN_VALID_LIFETIME ? prefered : MIN_VALID_LIFETIME;
	return true;
}

// The on-link part of a prefix option: the prefix route follows the valid lifetime.
void onlink_prefix(net_device *dev, const prefix_info *pinfo, u32 valid_lft)
{
	// The cap keeps the product in ticks below the infinite value, so a long finite lifetime can't
	// be mistaken for it in the tests below.
	unsigned long rt_expires = addrconf_timeout_fixup(valid_lft, HZ);
	if (rt_expires != INFINITY_LIFE_TIME)
		rt_expires *= HZ;
	rt6_info *found = nullptr;
	fib6_table *tb = fib6_get_table(dev_net(dev), RT6_TABLE_MAIN);
	in6_addr pfx;
	ipv6_addr_prefix(&pfx, &pinfo->prefix, pinfo->prefix_len);
	if (tb) {
		read_lock_bh(&tb->tb6_lock);
		fib6_node *fn = fib6_locate(&tb->tb6_root, &pfx, pinfo->prefix_len, nullptr, 0);
		for (rt6_info *rt = fn ? fn->leaf : nullptr; rt; rt = (rt6_info *)rt->dst.next) {
			if (rt->dst.dev == dev) {
				found = rt;
				dst_hold(&rt->dst);
				break;
			}
		}
		read_unlock_bh(&tb->tb6_lock);
	}
	if (found && !(found->rt6i_flags & (RTF_GATEWAY | RTF_DEFAULT))) {
		// A valid lifetime of zero withdraws the prefix, so its route is removed at once; clearing
		// found keeps the release at the end from dropping a reference that is gone.
		if (valid_lft == 0) {
			ip6_del_rt(found);  // takes our hold
			found = nullptr;
		} else if (rt_expires != INFINITY_LIFE_TIME) {
			found->dst.expires = jiffies + rt_expires;
			found->rt6i_flags |= RTF_EXPIRES;
		} else {
			found->rt6i_flags &= ~RTF_EXPIRES;
			found->dst.expires = 0;
		}
	} else if (valid_lft) {
		u32 flags = RTF_ADDRCONF | RTF_PREFIX_RT;
		unsigned long expires = 0;
		if (rt_expires != INFINITY_LIFE_TIME) {
			flags |= RTF_EXPIRES;
			// addrconf_prefix_route gets the lifetime relative to now, whereas the update of an
			// existing route above stores an absolute time.
			expires = rt_expires;
		}
		addrconf_prefix_route(&pinfo->prefix, pinfo->prefix_len, dev, expires, flags);
	}
	if (found)
		dst_release(&found->dst);
}

// Temporary addresses made from ifp follow its advertised lifetimes downwards.
void shorten_temporaries(inet6_dev *idev, inet6_ifaddr *ifp, u32 valid_lft, u32 prefered_lft)
{
	read_lock_bh(&idev->lock);
	for (inet6_ifaddr *ift = idev->tempaddr_list; ift; ift = ift->tmp_next) {
		if (ift->ifpub != ifp)
			continue;
		spin_lock(&ift->lock);
		// Lifetimes here count from cstamp, so the age is added back. A temporary address made
		// 1000 seconds ago with 86400 gets 8200 when 7200 is advertised, which leaves 7200 from
		// now. One that would end sooner anyway keeps its value.
		u32 age = (u32)((jiffies - ift->cstamp) / HZ);
		if (ift->valid_lft > valid_lft && ift->valid_lft - valid_lft > age)
			ift->valid_lft = valid_lft + age;
		if (ift->prefered_lft > prefered_lft && ift->prefered_lft - prefered_lft > age)
			ift->prefered_lft = prefered_lft + age;
		bool announce = !(ift->flags & IFA_F_TENTATIVE);
		spin_unlock(&ift->lock);
		if (announce)
			ipv6_ifa_notify(0, ift);
	}
	read_unlock_bh(&idev->lock);
}

// The autonomous part of a prefix option; false when no prefix notice follows.
bool autonomous_prefix(net_device *dev, inet6_dev *idev, const prefix_info *pinfo, u32 valid_lft, u32 prefered_lft)
{
	// The interface identifier fills the last 8 bytes, so the prefix must supply exactly the first
	// 8.
	if (pinfo->prefix_len != 64) {
		if (net_ratelimit())
			printk(KERN_DEBUG "IPv6 addrconf: prefix with wrong length %d\n", pinfo->prefix_len);
		return false;
	}
	in6_addr addr;
	memcpy(addr.s6_addr, pinfo->prefix.s6_addr, 8);
	if (ipv6_generate_eui64(addr.s6_addr + 8, dev)) {
		in6_addr ll;
		// Devices that can't produce an identifier borrow the one of their link-local address,
		// provided it is no longer tentative.
		if (ipv6_get_lladdr(dev, &ll, IFA_F_TENTATIVE))
			return false;
		memcpy(addr.s6_addr + 8, ll.s6_addr + 8, 8);
	}
	net *net = dev_net(dev);
	inet6_ifaddr *ifp = ipv6_get_ifaddr(net, &addr, dev, 1);
	bool created = false;
	// An unknown address with no lifetime is not worth creating, but the prefix notice still goes
	// out.
	if (!ifp && valid_lft == 0)
		return true;
	if (!ifp) {
		// A max_addresses of 0 means no limit.
		if (idev->cnf.max_addresses && ipv6_count_addresses(idev) >= idev->cnf.max_addresses)
			return false;
		u32 flags = 0;
		if (idev->cnf.optimistic_dad && !net->ipv6.devconf_all->forwarding)
			flags |= IFA_F_OPTIMISTIC;
		ifp = ipv6_add_addr(idev, &addr, pinfo->prefix_len, ipv6_addr_type(&addr) & (int)IPV6_ADDR_SCOPE_MASK,
				    flags);
		if (IS_ERR(ifp))
			return false;
		ifp->cstamp = jiffies;
		addrconf_dad_start(ifp, RTF_ADDRCONF | RTF_PREFIX_RT);
		created = true;
	}
	u32 new_valid, new_pref;
	spin_lock(&ifp->lock);
	bool update = new_lifetimes(ifp, created, valid_lft, prefered_lft, &new_valid, &new_pref);
	if (update) {
		ifp->valid_lft = new_valid;
		ifp->prefered_lft = new_pref;
		ifp->tstamp = jiffies;
		ifp->flags &= (u8)~IFA_F_DEPRECATED;
	}
	bool announce = update && !(ifp->flags & IFA_F_TENTATIVE);
	spin_unlock(&ifp->lock);
	if (announce)
		ipv6_ifa_notify(0, ifp);
	// Takes the lifetimes as advertised, not the values that new_lifetimes may have raised, and
	// runs even if the address itself was not updated.
	shorten_temporaries(idev, ifp, valid_lft, prefered_lft);
	if (created && idev->cnf.use_tempaddr > 0)
		ipv6_create_tempaddr(ifp, nullptr);
	// Lookup and creation both hand over one reference, so a single put serves both paths.
	in6_ifa_put(ifp);
	// The new lifetimes may bring the next deadline forward, so the check runs now and sets its
	// timer anew.
	addrconf_verify(0);
	return true;
}

}  // namespace

extern "C" {

int __ipv6_isatap_ifid(u8 *eui, __be32 addr)
{
	const u8 *b = (const u8 *)&addr;
	if (addr == 0)
		return -1;
	bool special = b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
		       (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 0 && b[2] == 2) ||
		       (b[0] == 192 && b[1] == 88 && b[2] == 99) || (b[0] == 192 && b[1] == 168) ||
		       (b[0] == 198 && (b[1] & 0xFE) == 18) || (b[0] >= 224 && b[0] <= 239) ||
		       addr == 0xFFFFFFFFu;
	eui[0] = special ? 0x00 : 0x02;
	eui[1] = 0;
	eui[2] = 0x5E;
	eui[3] = 0xFE;
	memcpy(eui + 4, &addr, 4);
	return 0;
}

// Writes 8 bytes to eui and returns 0, or returns -1 when the link type or address length gives no
// identifier; autonomous_prefix then falls back to the link-local address.
int ipv6_generate_eui64(u8 *eui, net_device *dev)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_FDDI:
	case ARPHRD_IEEE802_TR:
		return eui64_ether(eui, dev);
	case ARPHRD_ARCNET:
		if (dev->addr_len != 1)
			return -1;
		memset(eui, 0, 7);
		eui[7] = dev->dev_addr[0];
		return 0;
	case ARPHRD_INFINIBAND:
		if (dev->addr_len != 20)
			return -1;
		memcpy(eui, dev->dev_addr + 12, 8);
		eui[0] |= 2;
		return 0;
	case ARPHRD_SIT:
		if (!(dev->priv_flags & IFF_ISATAP))
			return -1;
		return __ipv6_isatap_ifid(eui, sit_local_ipv4(dev));
	default:
		return -1;
	}
}

int __ipv6_regen_rndid(inet6_dev *idev)
{
	do {
		get_random_bytes(idev->rndid, sizeof(idev->rndid));
		// Clearing this bit marks the identifier as local, so it can't pose as one derived from a
		// universal hardware address. Callers hold idev->lock for writing, which guards rndid.
		idev->rndid[0] &= (u8)~0x02;
	} while (!rndid_acceptable(idev->rndid));
	return 0;
}

void ipv6_regen_rndid(unsigned long data)
{
	auto *idev = (inet6_dev *)data;
	write_lock_bh(&idev->lock);
	if (!idev->dead) {
		__ipv6_regen_rndid(idev);
		// The next identifier must be ready before the current address loses preference. With
		// 86400 seconds preferred, 3 for retries and 600 for desynchronisation, the timer is set
		// 85797 seconds ahead.
		long interval = (long)idev->cnf.temp_prefered_lft * HZ -
				(long)idev->cnf.regen_max_retry * idev->cnf.dad_transmits * idev->nd_parms->retrans_time -
				(long)idev->cnf.max_desync_factor * HZ;
		if (interval <= 0) {
			printk(KERN_WARNING "ipv6_regen_rndid(): too short regeneration interval; timer disabled for %s.\n",
			       idev->dev->name);
		} else {
			// Zero from mod_timer means the timer was not pending, so the newly armed one needs
			// its own device reference. The put at the end drops the one that came with this run.
			if (!mod_timer(&idev->regen_timer, jiffies + (unsigned long)interval))
				in6_dev_hold(idev);
		}
	}
	write_unlock_bh(&idev->lock);
	in6_dev_put(idev);
}

// Makes a temporary address from the public address ifp; ift, if given, is the one being replaced.
// Returns 0 or -1. The caller must hold a reference to ifp and none of the locks taken here.
int ipv6_create_tempaddr(inet6_ifaddr *ifp, inet6_ifaddr *ift)
{
	inet6_dev *idev = ifp->idev;
	u8 failed_id[8];
	bool have_failed = false;
	write_lock(&idev->lock);
	if (ift) {
		memcpy(failed_id, ift->addr.s6_addr + 8, 8);
		have_failed = true;
	}
	for (;;) {
		// One device reference per pass: every way out, and the retry below, puts it.
		in6_dev_hold(idev);
		if (idev->cnf.use_tempaddr <= 0) {
			write_unlock(&idev->lock);
			printk(KERN_INFO "ipv6_create_tempaddr(): use_tempaddr is disabled.\n");
			in6_dev_put(idev);
			return -1;
		}
		spin_lock_bh(&ifp->lock);
		// Bounds the loop. With regen_max_retry at 3 and a count starting at 0, three passes may
		// try and the fourth switches temporary addresses off for the device.
		if (ifp->regen_count++ >= idev->cnf.regen_max_retry) {
			idev->cnf.use_tempaddr = -1;
			spin_unlock_bh(&ifp->lock);
			write_unlock(&idev->lock);
			printk(KERN_WARNING "ipv6_create_tempaddr(): regeneration time exceeded. disabled temporary address support.\n");
			in6_dev_put(idev);
			return -1;
		}
		// On success this reference stays with the new record as its ifpub and is dropped in
		// ipv6_del_addr; on the failing paths it is put right away.
		in6_ifa_hold(ifp);
		in6_addr addr;
		memcpy(addr.s6_addr, ifp->addr.s6_addr, 8);
		// A new identifier is drawn just if the current one equals that of the old or failed
		// address; one already renewed by the timer is used as it is.
		if (have_failed && !memcmp(idev->rndid, failed_id, 8))
			__ipv6_regen_rndid(idev);
		memcpy(addr.s6_addr + 8, idev->rndid, 8);
		// The preferred lifetime is the smaller of the public one and this cap: 86400 less 600
		// gives 85800, but a public address with 14400 limits it to 14400.
		u32 cap_pref = (u32)(idev->cnf.temp_prefered_lft - idev->cnf.max_desync_factor);
		u32 tmp_valid = ifp->valid_lft < (u32)idev->cnf.temp_valid_lft ? ifp->valid_lft : (u32)idev->cnf.temp_valid_lft;
		u32 tmp_pref = ifp->prefered_lft < cap_pref ? ifp->prefered_lft : cap_pref;
		int plen = (int)ifp->prefix_len;
		unsigned long cstamp = ifp->cstamp, tstamp = ifp->tstamp;
		spin_unlock_bh(&ifp->lock);
		u32 advance = regen_advance(idev);
		write_unlock(&idev->lock);
		// Such an address would be due for replacement as soon as it exists, and each replacement
		// would call for another.
		if (tmp_pref <= advance) {
			in6_ifa_put(ifp);
			in6_dev_put(idev);
			return -1;
		}
		u32 flags = IFA_F_TEMPORARY | (ifp->flags & IFA_F_OPTIMISTIC);
		inet6_ifaddr *ift_new = nullptr;
		if (!idev->cnf.max_addresses || ipv6_count_addresses(idev) < idev->cnf.max_addresses)
			ift_new = ipv6_add_addr(idev, &addr, plen, ipv6_addr_type(&addr) & (int)IPV6_ADDR_SCOPE_MASK, flags);
		if (!ift_new || IS_ERR(ift_new)) {
			in6_ifa_put(ifp);
			in6_dev_put(idev);
			printk(KERN_INFO "ipv6_create_tempaddr(): retry temporary address regeneration.\n");
			// The likely cause is a duplicate, so the identifier is remembered and the next pass
			// draws a different one.
			memcpy(failed_id, addr.s6_addr + 8, 8);
			have_failed = true;
			write_lock(&idev->lock);
			continue;
		}
		spin_lock_bh(&ift_new->lock);
		ift_new->ifpub = ifp;
		ift_new->valid_lft = tmp_valid;
		ift_new->prefered_lft = tmp_pref;
		// The copied stamps let the lifetimes taken from the public address run from the same
		// start, not from now.
		ift_new->cstamp = cstamp;
		ift_new->tstamp = tstamp;
		spin_unlock_bh(&ift_new->lock);
		addrconf_dad_start(ift_new, 0);
		in6_ifa_put(ift_new);
		in6_dev_put(idev);
		return 0;
	}
}

// Checks the addresses and sets the timer for the earliest deadline. Also called directly when
// lifetimes have changed.
void addrconf_verify(unsigned long)
{
	spin_lock_bh(&addrconf_verify_lock);
	unsigned long now = jiffies;
	unsigned long next = now + ADDR_CHECK_FREQUENCY;
	del_timer(&addr_chk_timer);
	for (unsigned int i = 0; i < IN6_ADDR_HSIZE; i++) {
		read_lock(&addrconf_hash_lock);
	// Reached with the read lock held, since verify_one takes it again before returning true. The
	// repeats come to an end because each was caused by a deletion, a first deprecation or a first
	// renewal, which doesn't recur for the same record.
	restart:
		for (inet6_ifaddr *ifp = inet6_addr_lst[i]; ifp; ifp = ifp->lst_next) {
			if (ifp->flags & IFA_F_PERMANENT)
				continue;
			if (verify_one(ifp, now, &next))
				goto restart;
		}
		read_unlock(&addrconf_hash_lock);
	}
	// The wait stays between one second, so that deadlines close together don't cause a run each,
	// and the 120 seconds that next started from.
	addr_chk_timer.expires = time_before(next, now + ADDRCONF_TIMER_FUZZ_MAX) ? now + ADDRCONF_TIMER_FUZZ_MAX : next;
	add_timer(&addr_chk_timer);
	spin_unlock_bh(&addrconf_verify_lock);
}

void addrconf_verify_start(void)
{
	// The timer must be set up first, as addrconf_verify deletes and adds it.
	setup_timer(&addr_chk_timer, addrconf_verify, 0);
	addrconf_verify(0);
}

void addrconf_verify_stop(void) { del_timer_sync(&addr_chk_timer); }

void addrconf_prefix_rcv(net_device *dev, u8 *opt, int len)
{
	// Guards the copy below, which reads a full 32 bytes from opt.
	if (len < PREFIX_INFO_LEN)
		return;
	prefix_info pinfo;
	memcpy(&pinfo, opt, sizeof(pinfo));
	int addr_type = ipv6_addr_type(&pinfo.prefix);
	// A prefix longer than an address says nothing usable.
	if ((addr_type & (IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL)) || pinfo.prefix_len > 128)
		return;
	u32 valid_lft = ntohl(pinfo.valid);
	u32 prefered_lft = ntohl(pinfo.prefered);
	// Later code relies on the preferred lifetime not exceeding the valid one, so the whole option
	// is dropped, route part included.
	if (prefered_lft > valid_lft) {
		if (net_ratelimit())
			printk(KERN_WARNING "addrconf: prefix option has invalid lifetime\n");
		return;
	}
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev) {
		if (net_ratelimit())
			printk(KERN_DEBUG "addrconf: device %s not configured\n", dev->name);
		return;
	}
	if (pinfo.flags & 0x80)
		onlink_prefix(dev, &pinfo, valid_lft);
	// An option without the autonomous flag is still announced; autonomous_prefix can veto the
	// notice when the prefix is unusable or no address could be made.
	bool notice = true;
	if ((pinfo.flags & 0x40) && idev->cnf.autoconf)
		notice = autonomous_prefix(dev, idev, &pinfo, valid_lft, prefered_lft);
	if (notice)
		inet6_prefix_notify(RTM_NEWPREFIX, idev, opt);
	in6_dev_put(idev);
}

}  // extern "C"
