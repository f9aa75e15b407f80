// Token Ring framing: headers with source routes taken from a cache that received frames
// teach, the receive classifier, the cache's expiry, /proc/net/tr_rif and its sysctl.
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/ipv6.h>
#include <quorv/jiffies.h>
#include <quorv/llc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/timer.h>
#include <quorv/trdevice.h>

namespace {

// Builds and strips Token Ring headers around a cache of source routes. tr_type_trans() hands
// frames not sent to a group to tr_add_rif(), which stores the sender's route; tr_source_route()
// looks that route up for an outgoing frame, or falls back to a broadcast for an unknown
// destination. rif_check_expire() drops entries left unused for the timeout and rearms its own
// timer. The table and its entries are touched only under rif_lock, with interrupts disabled.
DEFINE_SPINLOCK(rif_lock);
timer_list rif_timer;
// The functional address every station hears.
const u8 mcast_func_addr[TR_ALEN] = {0xC0, 0x00, 0x00, 0x04, 0x00, 0x00};

unsigned int rif_hash(const u8 *addr)
{
	unsigned long x = addr[0];
	for (int i = 1; i < TR_ALEN; i++)
		x = (x << 2) ^ addr[i];
	x ^= x >> 8;
	// The mask works as a modulo only while RIF_TABLE_SIZE is a power of two.
	return x & (RIF_TABLE_SIZE - 1);
}

// The length of a header's routing field, or 0 without one.
unsigned int rif_len(const trh_hdr *trh)
{
	if (!(trh->saddr[0] & TR_RII))
		return 0;
	return (ntohs(trh->rcf) & TR_RCF_LEN_MASK) >> 8;
}

// The caller holds rif_lock and keeps it as long as it uses the entry, since the expiry timer
// frees entries.
rif_cache *rif_find(const u8 *addr)
{
	rif_cache *entry = rif_table[rif_hash(addr)];
	while (entry && memcmp(entry->addr, addr, TR_ALEN))
		entry = entry->next;
	return entry;
}

bool is_snap_type(unsigned short type) { return type == ETH_P_IP || type == ETH_P_IPV6 || type == ETH_P_ARP; }

// Pushes a header with room for the longest routing field. With a destination, tr_source_route()
// then cuts the unused room; without one the header stays at full size, and the negative result
// leaves both steps to tr_rebuild_header().
int tr_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr, const void *saddr, unsigned int)
{
	int hdr_len = sizeof(trh_hdr) + (is_snap_type(type) ? sizeof(link_snap_hdr) : 0);
	auto *trh = (trh_hdr *)skb_push(skb, (unsigned int)hdr_len);
	trh->ac = AC;
	trh->fc = LLC_FRAME;
	memcpy(trh->saddr, saddr ? saddr : dev->dev_addr, TR_ALEN);
	// The indicator is ours to set: a station address never carries it.
	trh->saddr[0] &= (u8)~TR_RII;
	trh->rcf = 0;
	if (is_snap_type(type))
		link_snap_fill((link_snap_hdr *)(trh + 1), type);
	if (daddr) {
		memcpy(trh->daddr, daddr, TR_ALEN);
		tr_source_route(skb, trh, dev);
		return hdr_len;
	}
	return -hdr_len;
}

int tr_rebuild_header(sk_buff *skb)
{
	auto *trh = (trh_hdr *)skb->data;
	auto *snap = (link_snap_hdr *)(skb->data + sizeof(trh_hdr));
	if (snap->ethertype != htons(ETH_P_IP)) {
		printk("tr_rebuild_header: Don't know how to resolve type %04X addresses ?\n", ntohs(snap->ethertype));
		return 0;
	}
	// The route is looked up by destination, so it has to wait until arp_find() has supplied the
	// address.
	if (arp_find(trh->daddr, skb))
		return 1;
	tr_source_route(skb, trh, skb->dev);
	return 0;
}

const header_ops tr_header_ops = {
	.create = tr_header,
	.rebuild = tr_rebuild_header,
};

// Learns the route to the sender of a frame (routing field of rif bytes, all in the frame).
void tr_add_rif(trh_hdr *trh, unsigned int rif, net_device *dev)
{
	u8 first = trh->saddr[0];
	// Routes longer than the field can hold are taken as none.
	bool route = (first & TR_RII) && rif > 2 && rif <= TR_MAXRIFLEN;
	// The broadcast bits describe how this frame travelled, not the route, and are kept out of the
	// cache.
	__be16 rcf = route ? trh->rcf & htons((u16)~TR_RCF_BROADCAST_MASK) : 0;
	__be16 rseg[8] = {};
	if (route)
		memcpy(rseg, trh->rseg, rif - 2);
	// Cached addresses carry no routing indicator; with it left in, lookups by plain destination
	// address would miss. The byte is put back before returning.
	trh->saddr[0] &= (u8)~TR_RII;

	unsigned long flags;
	spin_lock_irqsave(&rif_lock, flags);
	rif_cache *entry = rif_find(trh->saddr);
	if (!entry) {
		// The spinlock is held, so the allocation must not sleep. If it fails, the route is simply
		// not learned this time.
		entry = (rif_cache *)kmalloc(sizeof(rif_cache), GFP_ATOMIC);
		if (!entry) {
			printk(KERN_DEBUG "tr: Couldn't malloc rif cache entry !\n");
			goto out;
		}
		unsigned int hash = rif_hash(trh->saddr);
		memcpy(entry->addr, trh->saddr, TR_ALEN);
		entry->iface = dev->ifindex;
		entry->next = rif_table[hash];
		entry->last_used = jiffies;
		rif_table[hash] = entry;
		entry->local_ring = route ? 0 : 1;
		entry->rcf = route ? rcf : 0;
		memcpy(entry->rseg, rseg, sizeof(rseg));
	} else {
		// A cached route gives way only to a different one from a frame that was not a broadcast,
		// because copies of a broadcast can arrive over several paths.
		if (!entry->local_ring && route && entry->rcf != rcf && !(trh->rcf & htons(TR_RCF_BROADCAST_MASK))) {
			entry->rcf = rcf;
			memcpy(entry->rseg, rseg, sizeof(rseg));
		}
		entry->last_used = jiffies;
	}
out:
	spin_unlock_irqrestore(&rif_lock, flags);
	trh->saddr[0] = first;
}

int rif_seq_show(seq_file *seq, void *)
{
	seq_puts(seq, "if     TR address       TTL   rcf   routing segments\n");
	unsigned long flags;
	spin_lock_irqsave(&rif_lock, flags);
	for (int i = 0; i < RIF_TABLE_SIZE; i++) {
		for (rif_cache *entry = rif_table[i]; entry; entry = entry->next) {
			net_device *dev = __dev_get_by_index(&init_net, entry->iface);
			// Subtracting the tick counts first keeps the age right when jiffies wraps; the signed
			// result lets an overdue entry show a negative time.
			long ttl = (long)sysctl_tr_rif_timeout - (long)(jiffies - entry->last_used);
			seq_printf(seq, "%s %pM %7li ", dev ? dev->name : "?", entry->addr, ttl / HZ);
			if (entry->local_ring) {
				seq_puts(seq, "local\n");
				continue;
			}
			u16 rcf = ntohs(entry->rcf);
			seq_printf(seq, "%04X", rcf);
			// The length counts the 2-byte control field too. A length of 8 leaves 6 bytes, so n
			// is 3 segments and the loop prints two hops: ring-bridge-ring, then -bridge-ring.
			int len = ((rcf & TR_RCF_LEN_MASK) >> 8) - 2;
			int n = len > 0 ? len >> 1 : 0;
			for (int j = 1; j < n; j++) {
				if (j == 1)
					seq_printf(seq, "  %03X", ntohs(entry->rseg[0]) >> 4);
				// A segment holds the ring number in its upper 12 bits and the bridge in the lower
				// 4; each hop joins the previous segment's bridge to the next ring.
				seq_printf(seq, "-%01X-%03X", ntohs(entry->rseg[j - 1]) & 0xf, ntohs(entry->rseg[j]) >> 4);
			}
			seq_putc(seq, '\n');
		}
	}
	spin_unlock_irqrestore(&rif_lock, flags);
	return 0;
}

int rif_seq_open(inode *inode, file *file) { return single_open(file, rif_seq_show, nullptr); }

const file_operations rif_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = rif_seq_open,
	.release = single_release,
};

// proc_dointvec passes the number through unscaled, so the timeout is read and written in ticks,
// not seconds.
ctl_table tr_table[] = {
	{1, "rif_timeout", &sysctl_tr_rif_timeout, sizeof(int), 0644, nullptr, nullptr, proc_dointvec, sysctl_intvec,
	 nullptr, nullptr},
	{},
};
const ctl_path tr_path[] = {{"net", CTL_NET}, {"token-ring", 14}, {}};

}  // namespace

extern "C" {

int sysctl_tr_rif_timeout = 60 * 10 * HZ;
rif_cache *rif_table[RIF_TABLE_SIZE];

void tr_source_route(sk_buff *skb, trh_hdr *trh, net_device *dev)
{
	// All-routes broadcast with a 2-byte field, so that replies teach the route.
	const __be16 broadcast_rcf = htons((2 << 8) | TR_RCF_FRAME2K | TR_RCF_LIMITED_BROADCAST);
	unsigned long flags;
	spin_lock_irqsave(&rif_lock, flags);
	if (!memcmp(trh->daddr, dev->broadcast, TR_ALEN) || !memcmp(trh->daddr, mcast_func_addr, TR_ALEN)) {
		trh->rcf = broadcast_rcf;
		trh->saddr[0] |= TR_RII;
	} else if (rif_cache *entry = rif_find(trh->daddr)) {
		// A station on the local ring needs no routing field: the indicator stays clear and
		// rif_len() below yields 0.
		if (!entry->local_ring && (ntohs(entry->rcf) & TR_RCF_LEN_MASK) >> 8) {
			trh->rcf = entry->rcf;
			memcpy(trh->rseg, entry->rseg, sizeof(trh->rseg));
			// The route was recorded as the sender's frame travelled here; flipping the direction
			// bit makes the bridges follow the same segment list backwards.
			trh->rcf ^= htons(TR_RCF_DIR_BIT);
			trh->rcf &= htons(0x1fff);
			trh->saddr[0] |= TR_RII;
		}
		entry->last_used = jiffies;
	} else {
		trh->rcf = broadcast_rcf;
		trh->saddr[0] |= TR_RII;
	}
	spin_unlock_irqrestore(&rif_lock, flags);
	// Only the used part of the routing field goes on the wire.
	unsigned int rif = rif_len(trh);
	// With a 6-byte routing field the slack is 18 - 6 = 12. The data start moves up by 12 and the
	// 14 fixed bytes plus those 6 are copied there.
	unsigned int slack = TR_MAXRIFLEN - (rif <= TR_MAXRIFLEN ? rif : 0);
	unsigned char *olddata = skb->data;
	skb_pull(skb, slack);
	// Source and destination can overlap, which memcpy() does not allow.
	memmove(skb->data, olddata, sizeof(trh_hdr) - slack);
}
EXPORT_SYMBOL(tr_source_route);

__be16 tr_type_trans(sk_buff *skb, net_device *dev)
{
	skb->dev = dev;
	skb->mac_header = skb->data;
	auto *trh = (trh_hdr *)skb->data;
	unsigned int fixed = sizeof(trh_hdr) - TR_MAXRIFLEN;
	if (skb->len < fixed)
		return htons(ETH_P_TR_802_2);
	unsigned int rif = rif_len(trh);
	unsigned int hlen = fixed + rif;
	if (hlen > skb->len)
		hlen = skb->len;
	skb_pull(skb, hlen);

	// In Token Ring byte order the group bit is the highest bit of the first byte.
	if (trh->daddr[0] & 0x80)
		skb->pkt_type = memcmp(trh->daddr, dev->broadcast, TR_ALEN) ? PACKET_MULTICAST : PACKET_BROADCAST;
	else if ((dev->flags & IFF_PROMISC) && memcmp(trh->daddr, dev->dev_addr, TR_ALEN))
		skb->pkt_type = PACKET_OTHERHOST;
	// A group frame teaches nothing here. A routing field that claims to run past the frame's end
	// is passed as length 0, so tr_add_rif() copies no segments from it.
	if (skb->pkt_type != PACKET_BROADCAST && skb->pkt_type != PACKET_MULTICAST)
		tr_add_rif(trh, fixed + rif <= hlen ? rif : 0, dev);

	auto *snap = (link_snap_hdr *)skb->data;
	// Other SNAP types keep their SNAP header in the data, for the 802.2 layer to read.
	if (skb->len >= sizeof(*snap) && snap->dsap == 0xAA &&
	    (snap->ethertype == htons(ETH_P_IP) || snap->ethertype == htons(ETH_P_IPV6) ||
	     snap->ethertype == htons(ETH_P_ARP))) {
		skb_pull(skb, sizeof(*snap));
		return snap->ethertype;
	}
	return htons(ETH_P_TR_802_2);
}
EXPORT_SYMBOL(tr_type_trans);

void tr_setup(net_device *dev)
{
	dev->header_ops = &tr_header_ops;
	dev->type = ARPHRD_IEEE802_TR;
	dev->hard_header_len = sizeof(trh_hdr) + sizeof(link_snap_hdr);
	dev->mtu = 2000;
	dev->addr_len = TR_ALEN;
	dev->tx_queue_len = 100;
	memset(dev->broadcast, 0xFF, TR_ALEN);
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
}

net_device *alloc_trdev(int sizeof_priv) { return alloc_netdev(sizeof_priv, "tr%d", tr_setup); }
EXPORT_SYMBOL(alloc_trdev);

void rif_check_expire(unsigned long)
{
	// Half the timeout is the longest gap between sweeps; an entry due earlier shortens it. With a
	// timeout of 600 s and an entry idle for 500 s, the next sweep comes after 100 s instead of
	// 300.
	unsigned long now = jiffies, next = now + sysctl_tr_rif_timeout / 2;
	unsigned long flags;
	spin_lock_irqsave(&rif_lock, flags);
	for (int i = 0; i < RIF_TABLE_SIZE; i++) {
		for (rif_cache **pentry = &rif_table[i], *entry; (entry = *pentry) != nullptr;) {
			unsigned long expires = entry->last_used + sysctl_tr_rif_timeout;
			if (time_before_eq(expires, now)) {
				*pentry = entry->next;
				kfree(entry);
				// pentry stays put, as the link it points to already leads to the next entry.
				continue;
			}
			pentry = &entry->next;
			if (time_before(expires, next))
				next = expires;
		}
	}
	spin_unlock_irqrestore(&rif_lock, flags);
	mod_timer(&rif_timer, next);
}

int rif_init(void)
{
	setup_timer(&rif_timer, rif_check_expire, 0);
	mod_timer(&rif_timer, jiffies + sysctl_tr_rif_timeout);
	register_sysctl_paths(tr_path, tr_table);
	proc_net_fops_create(&init_net, "tr_rif", 0444, &rif_seq_fops);
	return 0;
}

}  // extern "C"

device_initcall(rif_init);
