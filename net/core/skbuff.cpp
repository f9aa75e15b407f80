// Socket buffers: allocation from the head caches (single heads and fast-clone pairs),
// reference counting of heads and data areas, clones, copies, growing and shaping, and release
// with the owner's beancounter charge returned exactly once.
#include <asm/checksum.h>
#include <quorv/dst.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/mm.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>
#include <quorv/ub_net.h>
#include <quorv/ve.h>
#include <trace/skb.h>

#include <stddef.h>

namespace {
// Manages a socket buffer as two separately counted objects: the head, counted by users, and the
// data area, counted by dataref in the skb_shared_info behind it. __alloc_skb builds both,
// skb_clone adds a head to an existing area, and the copy functions make a new area. ___pskb_trim
// and skb_pad make a cloned area private through pskb_expand_head before they change it. The last
// kfree_skb on a head releases its attached state, then its share of the area, then the head's own
// memory. skb_init must create both caches before the first allocation.
kmem_cache *skbuff_head_cache;
kmem_cache *skbuff_fclone_cache;

// A fast-clone pair: the first head, its companion, and the pair's reference count.
struct sk_buff_fclones {
	// Must stay the first member: fclones_of_orig turns a head pointer into a pair pointer by a
	// plain cast.
	sk_buff skb1;
	sk_buff skb2;
	// 1 after __alloc_skb and 2 while a clone occupies skb2. The memory goes back when it reaches
	// 0, whichever head is freed last.
	atomic_t fclone_ref;
};

int atomic_dec_return(atomic_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
int atomic_sub_return(int i, atomic_t *v) { return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
void atomic_inc(atomic_t *v) { __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
int atomic_read(const atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); }
void atomic_set(atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }

sk_buff_fclones *fclones_of_orig(sk_buff *skb) { return (sk_buff_fclones *)skb; }
sk_buff_fclones *fclones_of_clone(sk_buff *skb)
{
	// Valid only for a head that sits in skb2, which SKB_FCLONE_CLONE marks; on a head from
	// skbuff_head_cache the result would point outside the object.
	return (sk_buff_fclones *)((char *)skb - offsetof(sk_buff_fclones, skb2));
}

// The frags array keeps its old contents, since nr_frags of 0 means that no entry counts. dataref
// starts at 1 for the head being set up.
void init_shinfo(skb_shared_info *shinfo)
{
	atomic_set(&shinfo->dataref, 1);
	shinfo->nr_frags = 0;
	shinfo->gso_size = 0;
	shinfo->gso_segs = 0;
	shinfo->gso_type = 0;
	shinfo->ip6_frag_id = 0;
	shinfo->tx_flags.flags = 0;
	shinfo->frag_list = nullptr;
	shinfo->hwtstamps = {};
}

void skb_drop_list(sk_buff **listp)
{
	sk_buff *list = *listp;
	*listp = nullptr;
	while (list) {
		// Read before the free, which may give the buffer's memory back.
		sk_buff *next = list->next;
		kfree_skb(list);
		list = next;
	}
}

void skb_clone_fraglist(sk_buff *skb)
{
	for (sk_buff *list = skb_shinfo(skb)->frag_list; list; list = list->next)
		skb_get(list);
}

void skb_release_data(sk_buff *skb)
{
	// dataref packs two counts into one integer: references in the low bits, and payload-only
	// references from bit SKB_DATAREF_SHIFT up. A nohdr head has a share in both and returns them
	// in one step; with a shift of 16 that is 65537.
	int drop = skb->nohdr ? (1 << SKB_DATAREF_SHIFT) + 1 : 1;
	// An area that was not cloned has one user, so the atomic step is skipped. Otherwise the head
	// that brings the count to 0 goes on to free the pages, the list and the area.
	if (skb->cloned && atomic_sub_return(drop, &skb_shinfo(skb)->dataref))
		return;
	skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++)
		put_page(shinfo->frags[i].page);
	if (shinfo->frag_list)
		skb_drop_list(&shinfo->frag_list);
	kfree(skb->head);
}

void kfree_skbmem(sk_buff *skb)
{
	switch (skb->fclone) {
	case SKB_FCLONE_UNAVAILABLE:
		kmem_cache_free(skbuff_head_cache, skb);
		break;
	case SKB_FCLONE_ORIG: {
		sk_buff_fclones *pair = fclones_of_orig(skb);
		if (atomic_dec_return(&pair->fclone_ref) == 0)
			kmem_cache_free(skbuff_fclone_cache, pair);
		break;
	}
	case SKB_FCLONE_CLONE: {
		sk_buff_fclones *pair = fclones_of_clone(skb);
		// The companion can be handed out again once it is free.
		skb->fclone = SKB_FCLONE_UNAVAILABLE;
		if (atomic_dec_return(&pair->fclone_ref) == 0)
			kmem_cache_free(skbuff_fclone_cache, pair);
		break;
	}
	}
}

void skb_release_all(sk_buff *skb)
{
	// The attached state goes first, so a destructor still finds the data in place.
	skb_release_head_state(skb);
	skb_release_data(skb);
}

} // namespace

// The fields every header copy carries; the owner is not one of them.
extern "C" void __copy_skb_header(sk_buff *n, const sk_buff *old)
{
	n->tstamp = old->tstamp;
	n->dev = old->dev;
	n->transport_header = old->transport_header;
	n->network_header = old->network_header;
	n->mac_header = old->mac_header;
	// The copy takes references of its own on the route and the security path, because each head
	// drops them separately in skb_release_head_state.
	skb_dst_set(n, dst_clone(skb_dst(old)));
	n->sp = secpath_get(old->sp);
	memcpy(n->cb, old->cb, sizeof(old->cb));
	n->csum = old->csum;
	n->local_df = old->local_df;
	n->pkt_type = old->pkt_type;
	n->ip_summed = old->ip_summed;
	n->queue_mapping = old->queue_mapping;
	n->ndisc_nodetype = old->ndisc_nodetype;
	n->priority = old->priority;
	n->ipvs_property = old->ipvs_property;
	n->protocol = old->protocol;
	n->mark = old->mark;
	n->iif = old->iif;
	n->nfct = old->nfct;
	n->nfctinfo = old->nfctinfo;
	n->nfct_reasm = old->nfct_reasm;
	if (n->nfct_reasm)
		skb_get(n->nfct_reasm);
	n->nf_bridge = old->nf_bridge;
	n->nf_trace = old->nf_trace;
	n->tc_index = old->tc_index;
	n->tc_verd = old->tc_verd;
	n->vlan_tci = old->vlan_tci;
	n->brmark = old->brmark;
	n->accounted = old->accounted;
	n->redirected = old->redirected;
	n->secmark = old->secmark;
}

namespace {
sk_buff *__skb_clone(sk_buff *n, sk_buff *skb)
{
	// A head from the cache or a companion used before: nothing of its past may show.
	u8 fclone = n->fclone;
	// Clears the fields laid out before tail; those from tail on are set one by one below. fclone
	// lies in the cleared part and must survive, or kfree_skbmem would return the head to the
	// wrong cache.
	memset(n, 0, offsetof(sk_buff, tail));
	n->fclone = fclone;
	n->skb_bc = {};  // a clone is never charged
	n->next = n->prev = nullptr;
	n->sk = nullptr;
	__copy_skb_header(n, skb);
	n->len = skb->len;
	n->data_len = skb->data_len;
	n->mac_len = skb->mac_len;
	n->hdr_len = skb->nohdr ? (u16)skb_headroom(skb) : skb->hdr_len;
	n->cloned = 1;
	n->nohdr = 0;
	n->destructor = nullptr;
	atomic_set(&n->users, 1);
	n->owner_env = skb->owner_env;
	n->tail = skb->tail;
	n->end = skb->end;
	n->head = skb->head;
	n->data = skb->data;
	n->truesize = skb->truesize;
	// Both heads now use one area. The source is marked cloned as well, because skb_release_data
	// looks at dataref only on a head with that mark.
	atomic_inc(&skb_shinfo(skb)->dataref);
	skb->cloned = 1;
	return n;
}

// Shares the pages and the list instead of copying their bytes. Each gets one more reference,
// since both buffers will drop theirs on release.
void skb_copy_frags_and_list(sk_buff *n, sk_buff *skb)
{
	skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(n);
	for (int i = 0; i < from->nr_frags; i++) {
		to->frags[i] = from->frags[i];
		get_page(to->frags[i].page);
	}
	to->nr_frags = from->nr_frags;
	if (from->frag_list) {
		to->frag_list = from->frag_list;
		skb_clone_fraglist(n);
	}
}

// The size of a copy's area that holds the old buffer's headroom and data.
unsigned int skb_area(const sk_buff *skb) { return (unsigned int)(skb->end - skb->head); }

}

extern "C" {
sk_buff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int fclone, int)
{
	kmem_cache *cache = fclone ? skbuff_fclone_cache : skbuff_head_cache;
	auto *skb = (sk_buff *)kmem_cache_alloc(cache, gfp_mask & ~GFP_DMA);
	if (!skb)
		return nullptr;
	skb->skb_bc = {};
	// Rounding up keeps the skb_shared_info, which starts at end, aligned. The caller may
	// therefore find more tailroom than it asked for.
	size = SKB_DATA_ALIGN(size);
	auto *data = (u8 *)__kmalloc_track_caller(size + sizeof(skb_shared_info), gfp_mask, _RET_IP_);
	if (!data) {
		kmem_cache_free(cache, skb);
		return nullptr;
	}
	memset(skb, 0, offsetof(sk_buff, tail));
	skb->truesize = size + sizeof(sk_buff);
	atomic_set(&skb->users, 1);
	skb->head = skb->data = skb->tail = data;
	skb->end = data + size;
	skb->owner_env = get_exec_env();
	init_shinfo(skb_shinfo(skb));
	if (fclone) {
		sk_buff_fclones *pair = fclones_of_orig(skb);
		skb->fclone = SKB_FCLONE_ORIG;
		atomic_set(&pair->fclone_ref, 1);
		// Marks the companion as free for skb_clone; without this a stale value from the object's
		// previous use could hide it or confuse the release.
		pair->skb2.fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return skb;
}
EXPORT_SYMBOL(__alloc_skb);

sk_buff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t gfp_mask)
{
	// The extra NET_SKB_PAD bytes become headroom, so the caller still has length bytes of room
	// for data.
	sk_buff *skb = __alloc_skb(length + NET_SKB_PAD, gfp_mask, 0, -1);
	if (skb) {
		skb_reserve(skb, NET_SKB_PAD);
		skb->dev = dev;
	}
	return skb;
}

sk_buff *dev_alloc_skb(unsigned int length)
{
	return __netdev_alloc_skb(nullptr, length, GFP_ATOMIC);
}
EXPORT_SYMBOL(dev_alloc_skb);

page *__netdev_alloc_page(net_device *, gfp_t gfp_mask)
{
	return alloc_pages(gfp_mask, 0);
}

// Takes over the caller's page reference, as no new one is taken here. Slots must be filled in
// order, because nr_frags becomes i + 1: using slot 2 declares slots 0 and 1 valid too.
void skb_add_rx_frag(sk_buff *skb, int i, page *pg, int off, int size)
{
	skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
	frag->page = pg;
	frag->page_offset = (u32)off;
	frag->size = (u32)size;
	skb_shinfo(skb)->nr_frags = (unsigned short)(i + 1);
	skb->len += size;
	skb->data_len += size;
	skb->truesize += size;
}

void skb_release_head_state(sk_buff *skb)
{
	// Connection tracking and bridge records are attached by subsystems that are not built:
	// those fields stay empty.
	skb_dst_drop(skb);
	secpath_put(skb->sp);
	skb->sp = nullptr;
	ub_skb_uncharge(skb);
	if (skb->destructor) {
		WARN_ON(in_irq());
		skb->destructor(skb);
	}
	if (skb->nfct_reasm) {
		kfree_skb(skb->nfct_reasm);
		skb->nfct_reasm = nullptr;
	}
	skb->tc_index = 0;
	skb->tc_verd = 0;
}

void __kfree_skb(sk_buff *skb)
{
	skb_release_all(skb);
	kfree_skbmem(skb);
}

void kfree_skb(sk_buff *skb)
{
	if (!skb)
		return;
	// A count of 1 means that the caller holds the last reference, so the decrement can be
	// skipped. Otherwise only the caller that brings the count to 0 continues.
	if (atomic_read(&skb->users) != 1 && atomic_dec_return(&skb->users) != 0)
		return;
	trace_kfree_skb(skb, __builtin_return_address(0));
	__kfree_skb(skb);
}
EXPORT_SYMBOL(kfree_skb);

// Same release as kfree_skb but without its trace event, for buffers that were used up and not
// dropped.
void consume_skb(sk_buff *skb)
{
	if (!skb)
		return;
	if (atomic_read(&skb->users) != 1 && atomic_dec_return(&skb->users) != 0)
		return;
	__kfree_skb(skb);
}

void skb_orphan(sk_buff *skb)
{
	if (skb->sk)
		ub_skb_uncharge(skb);
	if (skb->destructor)
		skb->destructor(skb);
	// Cleared so that the final release does not call the destructor a second time.
	skb->destructor = nullptr;
	skb->sk = nullptr;
}

void skb_copy_frag_metadata(sk_buff *to, sk_buff *from)
{
	to->pkt_type = from->pkt_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	// The old route's reference is dropped before the pointer is overwritten, or it would be lost.
	skb_dst_drop(to);
	skb_dst_set(to, dst_clone(skb_dst(from)));
	to->dev = from->dev;
	to->mark = from->mark;
	to->tc_index = from->tc_index;
	to->nfct = from->nfct;
	to->nfctinfo = from->nfctinfo;
	to->nfct_reasm = from->nfct_reasm;
	if (to->nfct_reasm)
		skb_get(to->nfct_reasm);
	to->nf_bridge = from->nf_bridge;
	to->nf_trace = from->nf_trace;
	to->secmark = from->secmark;
}

sk_buff *skb_clone(sk_buff *skb, gfp_t gfp_mask)
{
	sk_buff *n = nullptr;
	// The companion is used only while it is free, which saves an allocation. A second clone made
	// while the first still lives comes from skbuff_head_cache.
	if (skb->fclone == SKB_FCLONE_ORIG && fclones_of_orig(skb)->skb2.fclone == SKB_FCLONE_UNAVAILABLE)
		n = &fclones_of_orig(skb)->skb2;
	if (n) {
		n->fclone = SKB_FCLONE_CLONE;
		atomic_inc(&fclones_of_orig(skb)->fclone_ref);
	} else {
		n = (sk_buff *)kmem_cache_alloc(skbuff_head_cache, gfp_mask);
		if (!n)
			return nullptr;
		n->fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return __skb_clone(n, skb);
}

// Turns dst into a clone of src while keeping its head memory. dst's old contents are released
// first, and __skb_clone preserves fclone, so the head still returns to the cache it came from.
sk_buff *skb_morph(sk_buff *dst, sk_buff *src)
{
	skb_release_all(dst);
	return __skb_clone(dst, src);
}

void copy_skb_header(sk_buff *n, const sk_buff *old)
{
	// The header fields are pointers into the old area, so they move by the distance between the
	// two data pointers. n->data must have its final value before this call.
	long offset = n->data - old->data;
	__copy_skb_header(n, old);
	// Headers never set stay unset: a null pointer is not moved.
	if (n->transport_header)
		n->transport_header += offset;
	if (n->network_header)
		n->network_header += offset;
	if (n->mac_header)
		n->mac_header += offset;
	skb_shinfo(n)->gso_size = skb_shinfo(old)->gso_size;
	skb_shinfo(n)->gso_segs = skb_shinfo(old)->gso_segs;
	skb_shinfo(n)->gso_type = skb_shinfo(old)->gso_type;
}

sk_buff *skb_copy(const sk_buff *skb, gfp_t gfp_mask)
{
	int headerlen = skb_headroom(skb);
	sk_buff *n = alloc_skb(skb_area(skb) + skb->data_len, gfp_mask);
	if (!n)
		return nullptr;
	skb_reserve(n, headerlen);
	skb_put(n, skb->len);
	// The negative offset starts the copy in the headroom, so headers in front of data come along.
	// The result is fully linear, with pages and list buffers flattened into the new area.
	if (skb_copy_bits(skb, -headerlen, n->head, headerlen + (int)skb->len))
		BUG();
	copy_skb_header(n, skb);
	return n;
}

sk_buff *pskb_copy(sk_buff *skb, gfp_t gfp_mask)
{
	sk_buff *n = alloc_skb(skb_area(skb), gfp_mask);
	if (!n)
		return nullptr;
	skb_reserve(n, skb_headroom(skb));
	skb_put(n, skb_headlen(skb));
	// n->len is still just the linear length here, as skb_put left it; the full length with the
	// shared pages is set afterwards.
	memcpy(n->data, skb->data, n->len);
	n->truesize += skb->data_len;
	n->data_len = skb->data_len;
	n->len = skb->len;
	skb_copy_frags_and_list(n, skb);
	copy_skb_header(n, skb);
	return n;
}

sk_buff *skb_copy_expand(const sk_buff *skb, int newheadroom, int newtailroom, gfp_t gfp_mask)
{
	int oldheadroom = skb_headroom(skb);
	sk_buff *n = alloc_skb((unsigned int)(newheadroom + (int)skb->len + newtailroom), gfp_mask);
	if (!n)
		return nullptr;
	skb_reserve(n, newheadroom);
	skb_put(n, skb->len);
	// Only as much headroom is copied as both buffers have: going from 16 to 64 bytes copies 16,
	// going from 64 to 16 also copies 16, those nearest to data.
	int head_copy_len = oldheadroom < newheadroom ? oldheadroom : newheadroom;
	if (skb_copy_bits(skb, -head_copy_len, n->data - head_copy_len,
			  (int)skb->len + head_copy_len))
		BUG();
	copy_skb_header(n, skb);
	// csum_start counts from head and not from data, so it shifts with the headroom: growing from
	// 16 to 64 adds 48.
	n->csum_start = (u16)(n->csum_start + newheadroom - oldheadroom);
	return n;
}

// Gives the buffer a private area with nhead more bytes in front and at least ntail more behind.
// Pointers into the old area that a caller kept are stale afterwards. On -ENOMEM the buffer is
// unchanged; truesize is not adjusted in either case.
int pskb_expand_head(sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask)
{
	BUG_ON(nhead < 0);
	// Other holders of the same head would see its pointers change under them. Sharing the data
	// with clones is fine, as they keep the old area.
	BUG_ON(skb_shared(skb));
	unsigned int size = SKB_DATA_ALIGN((unsigned int)(nhead + (int)skb_area(skb) + ntail));
	auto *data = (u8 *)kmalloc(size + sizeof(skb_shared_info), gfp_mask);
	if (!data)
		return -ENOMEM;
	memcpy(data + nhead, skb->head, (size_t)(skb->tail - skb->head));
	memcpy(data + size, skb->end, sizeof(skb_shared_info));
	skb_shared_info *shinfo = (skb_shared_info *)(data + size);
	// The new skb_shared_info names the same pages and list, so it needs references before
	// skb_release_data drops the old area's. In the other order the last user would free them
	// while they are still needed.
	for (int i = 0; i < shinfo->nr_frags; i++)
		get_page(shinfo->frags[i].page);
	for (sk_buff *list = shinfo->frag_list; list; list = list->next)
		skb_get(list);
	skb_release_data(skb);

	long off = (data + nhead) - skb->head;
	skb->head = data;
	skb->data += off;
	skb->end = data + size;
	skb->tail += off;
	if (skb->transport_header)
		skb->transport_header += off;
	if (skb->network_header)
		skb->network_header += off;
	if (skb->mac_header)
		skb->mac_header += off;
	skb->csum_start = (u16)(skb->csum_start + nhead);
	skb->cloned = 0;
	skb->hdr_len = 0;
	skb->nohdr = 0;
	// The copied skb_shared_info brought along the old area's count, but this head is the new
	// area's only user.
	atomic_set(&skb_shinfo(skb)->dataref, 1);
	return 0;
}

sk_buff *skb_realloc_headroom(sk_buff *skb, unsigned int headroom)
{
	int delta = (int)headroom - skb_headroom(skb);
	if (delta <= 0)
		return pskb_copy(skb, GFP_ATOMIC);
	// The clone leaves the original untouched, and pskb_expand_head then moves the clone to its
	// own larger area. With 48 bytes of headroom and 64 wanted, delta is 16 before alignment.
	sk_buff *n = skb_clone(skb, GFP_ATOMIC);
	if (n && pskb_expand_head(n, SKB_DATA_ALIGN(delta), 0, GFP_ATOMIC)) {
		kfree_skb(n);
		n = nullptr;
	}
	return n;
}

int ___pskb_trim(sk_buff *skb, unsigned int len)
{
	unsigned int offset = skb_headlen(skb);
	if (skb_cloned(skb)) {
		int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (err)
			return err;
	}
	// Fetched only after the possible pskb_expand_head, which moves the skb_shared_info.
	skb_shared_info *shinfo = skb_shinfo(skb);
	int nfrags = shinfo->nr_frags;
	int i = 0;
	bool ends_in_pages = offset >= len;
	// offset is where the current fragment begins. With 100 linear bytes, two fragments of 1000
	// and len 1500, the first ends at 1100 and stays, and the second is cut to 400. i then stands
	// behind the last fragment kept.
	for (; !ends_in_pages && i < nfrags; i++) {
		unsigned int end = offset + shinfo->frags[i].size;
		if (end < len) {
			offset = end;
			continue;
		}
		shinfo->frags[i].size = len - offset;
		ends_in_pages = true;
	}
	if (ends_in_pages) {
		shinfo->nr_frags = (unsigned short)i;
		for (; i < nfrags; i++)
			put_page(shinfo->frags[i].page);
		if (shinfo->frag_list)
			skb_drop_list(&shinfo->frag_list);
		goto done;
	}
	for (sk_buff **fragp = &shinfo->frag_list; sk_buff *frag = *fragp; fragp = &frag->next) {
		unsigned int end = offset + frag->len;
		// A list buffer held elsewhere must not be trimmed or relinked, so a clone takes its place
		// in the list.
		if (skb_shared(frag)) {
			sk_buff *nfrag = skb_clone(frag, GFP_ATOMIC);
			if (!nfrag)
				return -ENOMEM;
			nfrag->next = frag->next;
			kfree_skb(frag);
			frag = nfrag;
			*fragp = frag;
		}
		if (end < len) {
			offset = end;
			continue;
		}
		if (end > len) {
			int err = pskb_trim(frag, len - offset);
			if (err)
				return err;
		}
		if (frag->next)
			skb_drop_list(&frag->next);
		break;
	}
done:
	if (len > skb_headlen(skb)) {
		// In the example above len falls from 2100 to 1500 and data_len from 2000 to 1400.
		skb->data_len -= skb->len - len;
		skb->len = len;
	} else {
		skb->len = len;
		skb->data_len = 0;
		skb->tail = skb->data + len;
	}
	return 0;
}

// Zeroes pad bytes behind the data without counting them in len. On failure the buffer is freed
// here, so the caller must not touch it again.
int skb_pad(sk_buff *skb, int pad)
{
	if (!skb_cloned(skb) && skb_tailroom(skb) >= pad) {
		memset(skb->data + skb->len, 0, (size_t)pad);
		return 0;
	}
	// Room is needed for the paged bytes as well, since they are made linear below. With data_len
	// 0, pad 20 and 12 free bytes, ntail is 8.
	int ntail = (int)skb->data_len + pad - (int)(skb->end - skb->tail);
	int err = 0;
	if (ntail > 0 || skb_cloned(skb)) {
		err = pskb_expand_head(skb, 0, ntail > 0 ? ntail : 0, GFP_ATOMIC);
		if (err)
			goto free_skb;
	}
	if (skb_is_nonlinear(skb) && !__pskb_pull_tail(skb, (int)skb->data_len)) {
		err = -ENOMEM;
		goto free_skb;
	}
	memset(skb->data + skb->len, 0, (size_t)pad);
	return 0;
free_skb:
	kfree_skb(skb);
	return err;
}

bool skb_partial_csum_set(sk_buff *skb, u16 start, u16 off)
{
	// The two byte checksum field must lie in the linear part. With 54 linear bytes and start 34,
	// off 16 passes (50 is at most 52) and off 19 fails. Signed arithmetic keeps a length below 2
	// from wrapping.
	if (unlikely(start > skb_headlen(skb)) || unlikely((int)start + off > (int)skb_headlen(skb) - 2)) {
		if (net_ratelimit())
			printk(KERN_WARNING "bad partial csum: csum=%u/%u len=%u\n", start, off,
			       skb_headlen(skb));
		return false;
	}
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = (u16)(skb_headroom(skb) + start);
	skb->csum_offset = off;
	return true;
}

// Returns 1 once the buffer is reset for another receive, or 0 with it untouched when it is
// nonlinear, part of a pair, too small or still in use elsewhere.
int skb_recycle_check(sk_buff *skb, int skb_size)
{
	if (skb_is_nonlinear(skb) || skb->fclone != SKB_FCLONE_UNAVAILABLE)
		return 0;
	skb_size = (int)SKB_DATA_ALIGN((unsigned int)skb_size + NET_SKB_PAD);
	if (skb->end - skb->head < skb_size)
		return 0;
	if (skb_shared(skb) || skb_cloned(skb))
		return 0;
	skb_release_head_state(skb);
	init_shinfo(skb_shinfo(skb));
	memset(skb, 0, offsetof(sk_buff, tail));
	skb->data = skb->head + NET_SKB_PAD;
	skb->tail = skb->data;
	return 1;
}

void __skb_warn_lro_forwarding(const sk_buff *skb)
{
	if (net_ratelimit())
		printk(KERN_WARNING "%s: received packets cannot be forwarded while LRO is enabled\n",
		       skb->dev->name);
}

void skb_queue_head(sk_buff_head *list, sk_buff *newsk)
{
	unsigned long flags;
	// Interrupts stay off while the lock is held, so a handler on this CPU that uses the same
	// queue cannot spin on it forever.
	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_head(list, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}

void skb_queue_tail(sk_buff_head *list, sk_buff *newsk)
{
	unsigned long flags;
	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_tail(list, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}

sk_buff *skb_dequeue(sk_buff_head *list)
{
	unsigned long flags;
	spin_lock_irqsave(&list->lock, flags);
	sk_buff *skb = __skb_dequeue(list);
	spin_unlock_irqrestore(&list->lock, flags);
	return skb;
}

sk_buff *skb_dequeue_tail(sk_buff_head *list)
{
	unsigned long flags;
	spin_lock_irqsave(&list->lock, flags);
	sk_buff *skb = __skb_dequeue_tail(list);
	spin_unlock_irqrestore(&list->lock, flags);
	return skb;
}

void skb_queue_purge(sk_buff_head *list)
{
	// The lock is taken anew for each buffer and is not held during the free, so destructors run
	// outside it.
	while (sk_buff *skb = skb_dequeue(list))
		kfree_skb(skb);
}

void skb_insert(sk_buff *old, sk_buff *newsk, sk_buff_head *list)
{
	unsigned long flags;
	spin_lock_irqsave(&list->lock, flags);
	// Places newsk in front of old, which must already be on this list; skb_append places it
	// behind.
	__skb_insert(newsk, old->prev, old, list);
	spin_unlock_irqrestore(&list->lock, flags);
}

void skb_append(sk_buff *old, sk_buff *newsk, sk_buff_head *list)
{
	unsigned long flags;
	spin_lock_irqsave(&list->lock, flags);
	__skb_queue_after(list, old, newsk);
	spin_unlock_irqrestore(&list->lock, flags);
}

void skb_unlink(sk_buff *skb, sk_buff_head *list)
{
	unsigned long flags;
	spin_lock_irqsave(&list->lock, flags);
	__skb_unlink(skb, list);
	spin_unlock_irqrestore(&list->lock, flags);
}

void skb_init(void)
{
	// SLAB_PANIC stops the boot when a cache cannot be made, so the results need no check.
	skbuff_head_cache = kmem_cache_create("skbuff_head_cache", sizeof(sk_buff), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	skbuff_fclone_cache = kmem_cache_create("skbuff_fclone_cache", sizeof(sk_buff_fclones), 0,
						SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}
}
