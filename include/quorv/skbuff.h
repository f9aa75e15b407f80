// Socket buffers: the record every packet lives in, its data area with the shared information
// at its end, the packet queue, and the operations that allocate, share, copy, shape and free
// buffers and read or write their bytes whatever their layout.
#pragma once

#include <quorv/ktime.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct kmem_cache;
struct net_device;
struct page;
struct sec_path;
struct scatterlist;
struct sock;
struct ts_config;
struct ts_state;
struct user_beancounter;
struct ve_struct;

// 65536 bytes of 4096-byte pages, plus two for an unaligned start and end.
#define MAX_SKB_FRAGS 18
#define SKB_DATA_ALIGN_BYTES 32
#define SKB_DATA_ALIGN(x) (((x) + (SKB_DATA_ALIGN_BYTES - 1)) & ~(SKB_DATA_ALIGN_BYTES - 1))
// Headroom of a receive buffer from dev_alloc_skb.
#define NET_SKB_PAD 32

// Checksum states.
#define CHECKSUM_NONE 0
#define CHECKSUM_UNNECESSARY 1
#define CHECKSUM_COMPLETE 2
#define CHECKSUM_PARTIAL 3

// Segmentation types of a buffer's gso_type: type bit k asks for device feature bit 16 + k.
#define SKB_GSO_TCPV4 1
#define SKB_GSO_UDP 2
#define SKB_GSO_DODGY 4  // from an untrusted source: the device checks the headers
#define SKB_GSO_TCP_ECN 8
#define SKB_GSO_TCPV6 16
#define SKB_GSO_FCOE 32

// Fast-clone states.
#define SKB_FCLONE_UNAVAILABLE 0
#define SKB_FCLONE_ORIG 1
#define SKB_FCLONE_CLONE 2

// The high half of dataref counts the references that use the payload only.
#define SKB_DATAREF_SHIFT 16
#define SKB_DATAREF_MASK ((1 << SKB_DATAREF_SHIFT) - 1)

extern "C" {
typedef unsigned char *sk_buff_data_t;

struct skb_frag_t {
	page *page;
	u32 page_offset;
	u32 size;
};

struct skb_shared_hwtstamps {
	ktime_t hwtstamp;
	ktime_t syststamp;
};

union skb_shared_tx {
	struct {
		u8 hardware : 1;
		u8 software : 1;
		u8 in_progress : 1;
	};
	u8 flags;
};

struct sk_buff;

struct skb_shared_info {
	atomic_t dataref;
	unsigned short nr_frags;
	unsigned short gso_size;
	u64 dma_head;
	unsigned short gso_segs;
	unsigned short gso_type;
	__be32 ip6_frag_id;
	skb_shared_tx tx_flags;
	sk_buff *frag_list;
	skb_shared_hwtstamps hwtstamps;
	skb_frag_t frags[MAX_SKB_FRAGS];
	u64 dma_maps[MAX_SKB_FRAGS];
	void *destructor_arg;
};

// What a buffer is charged to in its owner's beancounter; all zero when it is not charged.
struct skb_beancounter {
	user_beancounter *ub;
	unsigned long charged : 27;
	unsigned long resource : 5;
};

struct sk_buff {
	// First, so that a queue head can stand in the same ring.
	sk_buff *next;
	sk_buff *prev;

	sock *sk;
	ktime_t tstamp;
	net_device *dev;
	unsigned long _skb_dst;
	sec_path *sp;
	char cb[48] __attribute__((aligned(8)));  // private to the layer holding the buffer

	unsigned int len;       // linear plus paged bytes
	unsigned int data_len;  // paged bytes and the fragment list's
	u16 mac_len;
	u16 hdr_len;  // for a clone: header room it may write
	union {
		__wsum csum;
		struct {
			u16 csum_start;   // from head
			u16 csum_offset;  // from csum_start
		};
	};
	u32 priority;
	u8 local_df : 1, cloned : 1, ip_summed : 2, nohdr : 1, nfctinfo : 3;
	u8 pkt_type : 3, fclone : 2, ipvs_property : 1, peeked : 1, nf_trace : 1;
	__be16 protocol;
	u8 brmark;
	u8 accounted : 1, redirected : 1;

	void (*destructor)(sk_buff *skb);
	void *nfct;
	sk_buff *nfct_reasm;
	void *nf_bridge;
	int iif;
	u16 tc_index;
	u16 tc_verd;
	u16 queue_mapping;
	u8 ndisc_nodetype : 2;
	int dma_cookie;
	u32 secmark;
	u32 mark;
	u16 vlan_tci;

	sk_buff_data_t transport_header;
	sk_buff_data_t network_header;
	sk_buff_data_t mac_header;  // null while not set
	// Allocation zeroes everything above this line.
	sk_buff_data_t tail;
	sk_buff_data_t end;
	unsigned char *head;
	unsigned char *data;
	unsigned int truesize;
	atomic_t users;
	skb_beancounter skb_bc;
	ve_struct *owner_env;
};

// Aligned as a buffer is: the queue head stands for one at the queue's ends.
struct __attribute__((aligned(8))) sk_buff_head {
	// First, as in sk_buff.
	sk_buff *next;
	sk_buff *prev;
	u32 qlen;
	spinlock_t lock;
};

// Allocation and release.
sk_buff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int fclone, int node);
sk_buff *dev_alloc_skb(unsigned int length);
sk_buff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t gfp_mask);
page *__netdev_alloc_page(net_device *dev, gfp_t gfp_mask);
void skb_add_rx_frag(sk_buff *skb, int i, page *pg, int off, int size);
void kfree_skb(sk_buff *skb);
void consume_skb(sk_buff *skb);
void __kfree_skb(sk_buff *skb);
void skb_orphan(sk_buff *skb);
void skb_release_head_state(sk_buff *skb);

// Sharing and copying.
sk_buff *skb_clone(sk_buff *skb, gfp_t gfp_mask);
sk_buff *skb_morph(sk_buff *dst, sk_buff *src);
// What a fragment takes over from the packet it was cut from: its type, priority, protocol,
// route, device, mark, traffic-control index and the netfilter state, the security mark too.
void skb_copy_frag_metadata(sk_buff *to, sk_buff *from);
sk_buff *skb_copy(const sk_buff *skb, gfp_t gfp_mask);
sk_buff *pskb_copy(sk_buff *skb, gfp_t gfp_mask);
sk_buff *skb_copy_expand(const sk_buff *skb, int newheadroom, int newtailroom, gfp_t gfp_mask);
sk_buff *skb_realloc_headroom(sk_buff *skb, unsigned int headroom);
int pskb_expand_head(sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask);
void copy_skb_header(sk_buff *new_skb, const sk_buff *old);
// The header state alone: header pointers as they are, no segmentation fields.
void __copy_skb_header(sk_buff *n, const sk_buff *old);

// Shaping.
unsigned char *skb_push(sk_buff *skb, unsigned int len);
// Appends len bytes at the tail; the old tail.
unsigned char *skb_put(sk_buff *skb, unsigned int len);
unsigned char *skb_pull(sk_buff *skb, unsigned int len);
unsigned char *skb_pull_rcsum(sk_buff *skb, unsigned int len);
void skb_trim(sk_buff *skb, unsigned int len);
int ___pskb_trim(sk_buff *skb, unsigned int len);
int skb_pad(sk_buff *skb, int pad);
bool skb_partial_csum_set(sk_buff *skb, u16 start, u16 off);
int skb_recycle_check(sk_buff *skb, int skb_size);
void skb_under_panic(sk_buff *skb, int sz, void *here);
void skb_over_panic(sk_buff *skb, int sz, void *here);
void __skb_warn_lro_forwarding(const sk_buff *skb);

// Locked queues.
void skb_queue_head(sk_buff_head *list, sk_buff *newsk);
void skb_queue_tail(sk_buff_head *list, sk_buff *newsk);
sk_buff *skb_dequeue(sk_buff_head *list);
sk_buff *skb_dequeue_tail(sk_buff_head *list);
void skb_queue_purge(sk_buff_head *list);
void skb_insert(sk_buff *old, sk_buff *newsk, sk_buff_head *list);
void skb_append(sk_buff *old, sk_buff *newsk, sk_buff_head *list);
void skb_unlink(sk_buff *skb, sk_buff_head *list);

// Byte ranges over the linear part, the fragments and the fragment list.
int skb_copy_bits(const sk_buff *skb, int offset, void *to, int len);
int skb_splice_bits(sk_buff *skb, unsigned int offset, struct pipe_inode_info *pipe, unsigned int tlen,
		    unsigned int flags);
// The operations of pipe buffers spliced from socket buffers.
extern const struct pipe_buf_operations sock_pipe_buf_ops;
// Reports a transmit time stamp (the hardware's, or now) on the sender's error queue.
void skb_tstamp_tx(sk_buff *orig_skb, skb_shared_hwtstamps *hwtstamps);
int skb_store_bits(sk_buff *skb, int offset, const void *from, int len);
__wsum skb_checksum(const sk_buff *skb, int offset, int len, __wsum csum);
// Completes in software the checksum seeded in skb->csum over the first len bytes, or over all:
// the folded sum, 0 when good (the buffer is then marked verified).
__sum16 __skb_checksum_complete_head(sk_buff *skb, int len);
__sum16 __skb_checksum_complete(sk_buff *skb);
__wsum skb_copy_and_csum_bits(const sk_buff *skb, int offset, u8 *to, int len, __wsum csum);
// Appends length bytes from getfrag in fresh pages, each a fragment: 0, -ENOMEM, or -EFAULT
// (also with every fragment taken).
int skb_append_datato_frags(struct sock *sk, sk_buff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd, sk_buff *skb),
			    void *from, int length);
void skb_copy_and_csum_dev(const sk_buff *skb, u8 *to);
unsigned char *__pskb_pull_tail(sk_buff *skb, int delta);
// Makes the buffer and its fragment list private and writable with tailbits bytes of room at
// the end; the number of buffers, the last in *trailer, or -ENOMEM.
int skb_cow_data(sk_buff *skb, int tailbits, sk_buff **trailer);
void skb_split(sk_buff *skb, sk_buff *skb1, u32 len);
// Cuts a large buffer, data at its transport payload, into gso_size segments that each carry
// a copy of the headers from the link layer on; the list, or an error pointer.
sk_buff *skb_segment(sk_buff *skb, int features);
// Merges skb, parsed up to its receive-merge offset, into the packet held at *head (which may
// be replaced by a new head): 0, -E2BIG when it does not fit, or -ENOMEM.
int skb_gro_receive(sk_buff **head, sk_buff *skb);

// A fragment's page mapped for a moment, bottom halves off meanwhile.
u8 *kmap_skb_frag(const skb_frag_t *frag);
void kunmap_skb_frag(void *vaddr);

// The cursor of a sequential read of [lower_offset, upper_offset).
struct skb_seq_state {
	u32 lower_offset;
	u32 upper_offset;
	u32 frag_idx;
	u32 stepped_offset;
	sk_buff *root_skb;
	sk_buff *cur_skb;
	u8 *frag_data;  // the mapped fragment, or none
};

void skb_prepare_seq_read(sk_buff *skb, unsigned int from, unsigned int to, skb_seq_state *st);
// The contiguous bytes at consumed bytes into the range, put in *data; 0 at its end.
unsigned int skb_seq_read(unsigned int consumed, const u8 **data, skb_seq_state *st);
void skb_abort_seq_read(skb_seq_state *st);
// Where the configured search matches in [from, to), relative to from; 0xFFFFFFFF for nowhere.
unsigned int skb_find_text(sk_buff *skb, unsigned int from, unsigned int to, ts_config *config,
			   ts_state *state);
// Unshares a cloned buffer's data before fragments move: nonzero on failure.
int skb_prepare_for_shift(sk_buff *skb);
// Moves shiftlen paged bytes from the front of skb (wholly paged) to the end of tgt:
// shiftlen, or 0 when they cannot move.
int skb_shift(sk_buff *tgt, sk_buff *skb, int shiftlen);
// Scatter-list entries for the range, the last one marked as the end; their number.
int skb_to_sgvec(sk_buff *skb, scatterlist *sg, int offset, int len);
// The same entries, the last left unmarked for a caller that adds more after them.
int __skb_to_sgvec(sk_buff *skb, scatterlist *sg, int offset, int len);

void skb_init(void);
}

inline sk_buff *alloc_skb(unsigned int size, gfp_t priority) { return __alloc_skb(size, priority, 0, -1); }
inline sk_buff *alloc_skb_fclone(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 1, -1);
}

inline skb_shared_info *skb_shinfo(const sk_buff *skb) { return (skb_shared_info *)skb->end; }
inline bool skb_is_nonlinear(const sk_buff *skb) { return skb->data_len != 0; }
inline unsigned int skb_headlen(const sk_buff *skb) { return skb->len - skb->data_len; }
inline int skb_headroom(const sk_buff *skb) { return (int)(skb->data - skb->head); }
inline bool skb_is_gso(const sk_buff *skb) { return skb_shinfo(skb)->gso_size != 0; }
inline unsigned char *skb_tail_pointer(const sk_buff *skb) { return skb->tail; }
inline unsigned char *skb_end_pointer(const sk_buff *skb) { return skb->end; }

// Room after the linear data; a buffer with paged data has none.
inline int skb_tailroom(const sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}

inline void skb_reserve(sk_buff *skb, int len)
{
	skb->data += len;
	skb->tail += len;
}

inline bool skb_queue_empty(const sk_buff_head *list) { return list->next == (const sk_buff *)list; }
inline u32 skb_queue_len(const sk_buff_head *list) { return list->qlen; }
inline bool skb_shared(const sk_buff *skb) { return __atomic_load_n(&skb->users.counter, __ATOMIC_RELAXED) != 1; }
inline sk_buff *skb_get(sk_buff *skb)
{
	__atomic_add_fetch(&skb->users.counter, 1, __ATOMIC_SEQ_CST);
	return skb;
}

// The data is shared with another head that may still read it.
inline bool skb_cloned(const sk_buff *skb)
{
	return skb->cloned &&
	       (__atomic_load_n(&skb_shinfo(skb)->dataref.counter, __ATOMIC_RELAXED) & SKB_DATAREF_MASK) != 1;
}

// The headers are shared with a clone that may still write them.
inline bool skb_header_cloned(const sk_buff *skb)
{
	if (!skb->cloned)
		return false;
	int dataref = __atomic_load_n(&skb_shinfo(skb)->dataref.counter, __ATOMIC_RELAXED);
	return (dataref & SKB_DATAREF_MASK) - (dataref >> SKB_DATAREF_SHIFT) != 1;
}

inline sk_buff *skb_peek(const sk_buff_head *list)
{
	sk_buff *skb = list->next;
	return skb == (const sk_buff *)list ? nullptr : skb;
}

inline sk_buff *skb_peek_tail(const sk_buff_head *list)
{
	sk_buff *skb = list->prev;
	return skb == (const sk_buff *)list ? nullptr : skb;
}

inline void __skb_queue_head_init(sk_buff_head *list)
{
	list->prev = list->next = (sk_buff *)list;
	list->qlen = 0;
}

inline void skb_queue_head_init(sk_buff_head *list)
{
	spin_lock_init(&list->lock);
	__skb_queue_head_init(list);
}

inline void __skb_insert(sk_buff *newsk, sk_buff *prev, sk_buff *next, sk_buff_head *list)
{
	newsk->next = next;
	newsk->prev = prev;
	next->prev = prev->next = newsk;
	list->qlen++;
}

inline void __skb_queue_before(sk_buff_head *list, sk_buff *next, sk_buff *newsk)
{
	__skb_insert(newsk, next->prev, next, list);
}

inline void __skb_queue_after(sk_buff_head *list, sk_buff *prev, sk_buff *newsk)
{
	__skb_insert(newsk, prev, prev->next, list);
}

inline void __skb_queue_head(sk_buff_head *list, sk_buff *newsk)
{
	__skb_queue_after(list, (sk_buff *)list, newsk);
}

inline void __skb_queue_tail(sk_buff_head *list, sk_buff *newsk)
{
	__skb_queue_before(list, (sk_buff *)list, newsk);
}

inline void __skb_unlink(sk_buff *skb, sk_buff_head *list)
{
	list->qlen--;
	sk_buff *next = skb->next, *prev = skb->prev;
	skb->next = skb->prev = nullptr;
	next->prev = prev;
	prev->next = next;
}

inline sk_buff *__skb_dequeue(sk_buff_head *list)
{
	sk_buff *skb = skb_peek(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}

inline sk_buff *__skb_dequeue_tail(sk_buff_head *list)
{
	sk_buff *skb = list->prev == (sk_buff *)list ? nullptr : list->prev;
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}

inline void __skb_queue_purge(sk_buff_head *list)
{
	while (sk_buff *skb = __skb_dequeue(list))
		kfree_skb(skb);
}

// Trims to len bytes: the slow path for paged buffers.
inline int pskb_trim(sk_buff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb_is_nonlinear(skb))
		return ___pskb_trim(skb, len);
	skb->len = len;
	skb->tail = skb->data + len;
	return 0;
}

// The first len bytes are linear, or were made so.
inline bool pskb_may_pull(sk_buff *skb, unsigned int len)
{
	if (len <= skb_headlen(skb))
		return true;
	if (len > skb->len)
		return false;
	return __pskb_pull_tail(skb, (int)(len - skb_headlen(skb))) != nullptr;
}
