// Receive merging in a driver's polling context: consecutive segments of one flow are merged
// by their protocols into one large packet, held (a few flows at a time) until a segment ends
// the run or the context completes, and then delivered as one.
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/export.h>
#include <quorv/gro.h>
#include <quorv/mm.h>
#include <quorv/netdevice.h>
#include <quorv/netpoll.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {
// Room for the headers merging reads when a frame arrives in page fragments; the two extra
// bytes align the network header behind the 14-byte Ethernet header.
constexpr unsigned int GRO_FRAGS_HEAD = 304, NET_IP_ALIGN = 2;

// Finds the handler for the frame's protocol that has the needed merge method, skipping handlers
// bound to one device. The callers hold the RCU read lock, which must last until they have
// finished with the result.
packet_type *gro_handler(const sk_buff *skb, bool complete)
{
	list_head *head = netdev_ptype_hash(ntohs(skb->protocol) & (PTYPE_HASH_SIZE - 1));
	packet_type *ptype;
	list_for_each_entry(ptype, head, list) {
		if (ptype->type == skb->protocol && !ptype->dev &&
		    (complete ? ptype->gro_complete != nullptr : ptype->gro_receive != nullptr))
			return ptype;
	}
	return nullptr;
}

// Delivers a held packet that is already off the list. With several segments merged, the protocol
// first fixes up the headers through gro_complete; if that fails the packet is freed and still
// reported as received.
int napi_gro_complete(sk_buff *skb)
{
	// A packet that never merged is an ordinary frame, so the gso_size set when it was held must
	// go, or it would look like a segmented one.
	if (NAPI_GRO_CB(skb)->count == 1) {
		skb_shinfo(skb)->gso_size = 0;
		return netif_receive_skb(skb);
	}
	rcu_read_lock();
	packet_type *ptype = gro_handler(skb, true);
	int err = ptype ? ptype->gro_complete(skb) : -ENOENT;
	rcu_read_unlock();
	if (err) {
		WARN_ON(!ptype);
		kfree_skb(skb);
		return NET_RX_SUCCESS;
	}
	return netif_receive_skb(skb);
}

// Headers the protocols read from the first fragment move into the linear part.
void gro_pull_from_frag0(sk_buff *skb)
{
	unsigned int offset = skb_gro_offset(skb);
	if (skb_headlen(skb) >= offset)
		return;
	// With an empty linear part and an offset of 54, 54 bytes are copied and a 1514-byte fragment
	// shrinks to 1460. skb->len does not change, as the bytes only move.
	unsigned int grow = offset - skb_headlen(skb);
	skb_shared_info *shinfo = skb_shinfo(skb);
	BUG_ON(skb->end - skb->tail < (long)grow);
	skb_frag_t *frag = &shinfo->frags[0];
	memcpy(skb->tail, (u8 *)page_address(frag->page) + frag->page_offset, grow);
	skb->tail += grow;
	skb->data_len -= grow;
	frag->page_offset += grow;
	frag->size -= grow;
	// An emptied fragment gives up its page reference and the later ones move down, so that
	// frags[0] is again the first data.
	if (!frag->size) {
		put_page(frag->page);
		memmove(shinfo->frags, shinfo->frags + 1, --shinfo->nr_frags * sizeof(skb_frag_t));
	}
}
} // namespace

extern "C" {
// Sets frag0 as a direct window on the first fragment when no frame data lies in the linear part,
// so headers can be read without copying. A highmem page may have no kernel address, so it gets no
// window.
void skb_gro_reset_offset(sk_buff *skb)
{
	napi_gro_cb *cb = NAPI_GRO_CB(skb);
	cb->data_offset = 0;
	cb->frag0 = nullptr;
	cb->frag0_len = 0;
	skb_shared_info *shinfo = skb_shinfo(skb);
	if (skb->mac_header == skb->tail && shinfo->nr_frags && !PageHighMem(shinfo->frags[0].page)) {
		cb->frag0 = (u8 *)page_address(shinfo->frags[0].page) + shinfo->frags[0].page_offset;
		cb->frag0_len = shinfo->frags[0].size;
	}
}
EXPORT_SYMBOL(skb_gro_reset_offset);

int dev_gro_receive(napi_struct *napi, sk_buff *skb)
{
	// Buffers that are already aggregates, or carry a fragment list, are passed on unmerged.
	if (!(skb->dev->features & NETIF_F_GRO) || skb_is_gso(skb) || skb_shinfo(skb)->frag_list) {
		gro_pull_from_frag0(skb);
		return GRO_NORMAL;
	}
	napi_gro_cb *cb = NAPI_GRO_CB(skb);
	rcu_read_lock();
	packet_type *ptype = gro_handler(skb, false);
	if (!ptype) {
		rcu_read_unlock();
		gro_pull_from_frag0(skb);
		return GRO_NORMAL;
	}
	skb->network_header = skb->data + skb_gro_offset(skb);
	skb->mac_len = (u16)(skb->network_header - skb->mac_header);
	cb->same_flow = 0;
	cb->flush = 0;
	cb->free = 0;
	sk_buff **pp = ptype->gro_receive(&napi->gro_list, skb);
	rcu_read_unlock();

	int ret;
	// The protocol returned the link to a held packet whose run has ended. It is unlinked and
	// delivered before the new segment is considered, which keeps the flow in order and frees a
	// place for the check below.
	if (pp) {
		sk_buff *done = *pp;
		*pp = done->next;
		done->next = nullptr;
		napi_gro_complete(done);
		napi->gro_count--;
	}
	// The data now belongs to a held packet, so the headers are not pulled. GRO_MERGED_FREE tells
	// the finish step that the buffer itself is no longer needed.
	if (cb->same_flow)
		return cb->free ? GRO_MERGED_FREE : GRO_MERGED;
	if (cb->flush || napi->gro_count >= MAX_GRO_SKBS) {
		ret = GRO_NORMAL;
	} else {
		napi->gro_count++;
		cb->count = 1;
		// The payload length becomes the segment size of the run: 1514 bytes with an offset of 54
		// give 1460.
		skb_shinfo(skb)->gso_size = (unsigned short)skb_gro_len(skb);
		skb->next = napi->gro_list;
		napi->gro_list = skb;
		ret = GRO_HELD;
	}
	gro_pull_from_frag0(skb);
	return ret;
}
EXPORT_SYMBOL(dev_gro_receive);

// Settles who owns the buffer. Held and merged buffers are left alone, because the held list or a
// held packet refers to them; netif_receive_skb consumes the rest, or they are freed here.
int napi_skb_finish(int ret, sk_buff *skb)
{
	switch (ret) {
	case GRO_NORMAL:
		if (netif_receive_skb(skb))
			ret = GRO_DROP;
		break;
	case GRO_DROP:
	case GRO_MERGED_FREE:
		kfree_skb(skb);
		break;
	}
	return ret;
}
EXPORT_SYMBOL(napi_skb_finish);

void napi_gro_mark_flows(napi_struct *napi, sk_buff *skb)
{
	// Held packets are of the same flow only when device and link-layer header agree.
	const void *mac = skb_gro_mac_header(skb);
	for (sk_buff *p = napi->gro_list; p; p = p->next) {
		NAPI_GRO_CB(p)->same_flow = p->dev == skb->dev && p->mac_header && mac &&
					    !memcmp(p->mac_header, mac, ETH_HLEN);
		NAPI_GRO_CB(p)->flush = 0;
	}
}

int napi_gro_receive(napi_struct *napi, sk_buff *skb)
{
	skb_gro_reset_offset(skb);
	// While netpoll watches reception, frames skip merging so that it sees each one directly.
	if (netpoll_rx_on(skb))
		return napi_skb_finish(GRO_NORMAL, skb);
	napi_gro_mark_flows(napi, skb);
	return napi_skb_finish(dev_gro_receive(napi, skb), skb);
}
EXPORT_SYMBOL(napi_gro_receive);

// Returns the same buffer until napi_frags_skb takes it, so a driver may call this repeatedly
// while filling one frame. Null means the allocation failed.
sk_buff *napi_get_frags(napi_struct *napi)
{
	if (!napi->skb) {
		sk_buff *skb = __netdev_alloc_skb(napi->dev, GRO_FRAGS_HEAD + NET_IP_ALIGN, GFP_ATOMIC);
		if (!skb)
			return nullptr;
		skb_reserve(skb, NET_IP_ALIGN);
		napi->skb = skb;
	}
	return napi->skb;
}
EXPORT_SYMBOL(napi_get_frags);

void napi_reuse_skb(napi_struct *napi, sk_buff *skb)
{
	// Fragments nobody took go back to the pages' owners: the next frame starts empty.
	skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++)
		put_page(shinfo->frags[i].page);
	shinfo->nr_frags = 0;
	// Must come before data_len is cleared, since it subtracts the fragment bytes from the
	// accounted size.
	skb->truesize -= skb->data_len;
	skb->data_len = 0;
	skb->len = 0;
	skb->data = skb->tail = skb->head + NET_IP_ALIGN;
	skb->mac_header = nullptr;
	skb->vlan_tci = 0;
	skb->dev = napi->dev;
	skb->iif = 0;
	napi->skb = skb;
}
EXPORT_SYMBOL(napi_reuse_skb);

sk_buff *napi_frags_skb(napi_struct *napi)
{
	sk_buff *skb = napi->skb;
	if (!skb)
		return nullptr;
	// Ownership leaves the context here; the buffer returns only through napi_reuse_skb.
	napi->skb = nullptr;
	skb->mac_header = skb->data;
	skb_gro_reset_offset(skb);
	auto *eth = (ethhdr *)skb_gro_header(skb, ETH_HLEN);
	if (!eth) {
		napi_reuse_skb(napi, skb);
		return nullptr;
	}
	skb_gro_pull(skb, ETH_HLEN);
	// The raw type field is enough to find a merge handler; napi_frags_finish sets the protocol
	// properly with eth_type_trans.
	skb->protocol = eth->h_proto;
	return skb;
}
EXPORT_SYMBOL(napi_frags_skb);

// eth_type_trans reads the Ethernet header from the linear part, so a frame that bypasses merging
// must have those 14 bytes there first.
bool napi_frags_linear(sk_buff *skb) { return pskb_may_pull(skb, ETH_HLEN); }

// Like napi_skb_finish, but an unneeded buffer is recycled for the next frame instead of freed.
// For a held buffer eth_type_trans has moved the data 14 bytes on, so an offset of 54 becomes 40
// and names the same byte.
int napi_frags_finish(napi_struct *napi, sk_buff *skb, int ret)
{
	switch (ret) {
	case GRO_NORMAL:
	case GRO_HELD:
		// The buffer's own device: a VLAN device when a tagged frame moved it there.
		skb->protocol = eth_type_trans(skb, skb->dev);
		if (ret == GRO_NORMAL)
			return netif_receive_skb(skb) ? GRO_DROP : GRO_NORMAL;
		// The held buffer's offsets count from its network header now.
		NAPI_GRO_CB(skb)->data_offset -= ETH_HLEN;
		break;
	case GRO_DROP:
	case GRO_MERGED_FREE:
		napi_reuse_skb(napi, skb);
		break;
	}
	return ret;
}
EXPORT_SYMBOL(napi_frags_finish);

int napi_gro_frags(napi_struct *napi)
{
	sk_buff *skb = napi_frags_skb(napi);
	if (!skb)
		return GRO_DROP;
	if (netpoll_rx_on(skb))
		return napi_frags_finish(napi, skb, napi_frags_linear(skb) ? GRO_NORMAL : GRO_DROP);
	napi_gro_mark_flows(napi, skb);
	return napi_frags_finish(napi, skb, dev_gro_receive(napi, skb));
}
EXPORT_SYMBOL(napi_gro_frags);

// Delivers every held packet, emptying the list and count first so the context is ready for new
// frames.
void napi_gro_flush(napi_struct *napi)
{
	sk_buff *list = napi->gro_list;
	napi->gro_list = nullptr;
	napi->gro_count = 0;
	for (sk_buff *p = list, *next; p; p = next) {
		// Read before completion, which gives the buffer away.
		next = p->next;
		p->next = nullptr;
		napi_gro_complete(p);
	}
}
EXPORT_SYMBOL(napi_gro_flush);

void netif_napi_add(net_device *dev, napi_struct *napi, int (*poll)(napi_struct *, int), int weight)
{
	INIT_LIST_HEAD(&napi->poll_list);
	napi->gro_count = 0;
	napi->gro_list = nullptr;
	napi->skb = nullptr;
	napi->poll = poll;
	napi->weight = weight;
	list_add(&napi->dev_list, &dev->napi_list);
	napi->dev = dev;
	spin_lock_init(&napi->poll_lock);
	napi->poll_owner = -1;
	napi->state = 0;
	// The context starts out marked as scheduled, so it cannot be scheduled for polling until this
	// bit is cleared.
	set_bit(NAPI_STATE_SCHED, &napi->state);
}

// Held packets are freed here, not delivered; a caller that wants them received flushes first.
void netif_napi_del(napi_struct *napi)
{
	list_del_init(&napi->dev_list);
	kfree_skb(napi->skb);
	napi->skb = nullptr;
	for (sk_buff *p = napi->gro_list, *next; p; p = next) {
		next = p->next;
		p->next = nullptr;
		kfree_skb(p);
	}
	napi->gro_list = nullptr;
	napi->gro_count = 0;
}
}
