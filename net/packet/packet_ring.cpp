// The frame rings of packet sockets: blocks of pages shared with the program by mmap, frames
// claimed by the receive handler under the queue lock and handed over by their status word,
// and frames the program fills for sending.
#include "internal.h"

#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/fs.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/ub_net.h>

namespace {
// Keeps the receive and transmit rings: packet_set_ring allocates and swaps their blocks,
// packet_mmap shows them to the program, tpacket_rcv fills receive frames and tpacket_snd sends
// transmit frames. A frame's status word says whose turn it is, so contents are written before the
// status and read after it. head is the kernel's next slot in each ring. The blocks are swapped
// under both pg_vec_lock, which mapping and sending hold, and the queue lock, which receiving and
// polling hold.
unsigned int order_for(unsigned int size)
{
	unsigned int order = 0;
	// With 4096-byte pages a size of 12000 gives order 2: 4096 and 8192 are too small, 16384 is
	// enough.
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

char *frame_at(const packet_ring_buffer *rb, unsigned int pos)
{
	// Blocks are separate allocations and frames do not cross them. With 4 frames of 2048 bytes
	// per block, position 6 is block 1, offset 4096. The ring must exist: frames_per_block is 0
	// without one.
	unsigned int block = pos / rb->frames_per_block;
	unsigned int in_block = pos % rb->frames_per_block;
	return rb->pg_vec[block] + in_block * rb->frame_size;
}

u32 frame_status(const packet_sock *po, const void *frame)
{
	u32 status = po->tp_version == TPACKET_V2
			     ? __atomic_load_n(&((const tpacket2_hdr *)frame)->tp_status, __ATOMIC_RELAXED)
			     : (u32)__atomic_load_n(&((const tpacket_hdr *)frame)->tp_status, __ATOMIC_RELAXED);
	// The frame's contents are read only after the status that hands them over.
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return status;
}

void set_frame_status(const packet_sock *po, void *frame, u32 status)
{
	// Everything written to the frame before is visible once the status says whose it is.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	if (po->tp_version == TPACKET_V2)
		__atomic_store_n(&((tpacket2_hdr *)frame)->tp_status, status, __ATOMIC_RELAXED);
	else
		__atomic_store_n(&((tpacket_hdr *)frame)->tp_status, status, __ATOMIC_RELAXED);
}

// The frame at the ring's head if it has the status asked for.
char *frame_if(const packet_sock *po, const packet_ring_buffer *rb, unsigned int pos, u32 status)
{
	// A null result means the slot at pos is still in the other side's hands or in another stage.
	char *frame = frame_at(rb, pos);
	return frame_status(po, frame) == status ? frame : nullptr;
}

void advance(packet_ring_buffer *rb)
{
	// frame_max is the last index, not the count: with 8 frames it is 7, and the head goes from 7
	// to 0.
	rb->head = rb->head != rb->frame_max ? rb->head + 1 : 0;
}

void free_pg_vec(char **pg_vec, unsigned int order, unsigned int len)
{
	// Empty entries are skipped, so a table that was filled halfway before an allocation failed
	// can be freed here too.
	for (unsigned int i = 0; i < len; i++)
		if (pg_vec[i])
			free_pages((unsigned long)pg_vec[i], order);
	kfree(pg_vec);
}

char **alloc_pg_vec(const tpacket_req *req, unsigned int order)
{
	auto **pg_vec = (char **)kcalloc(req->tp_block_nr, sizeof(char *), GFP_KERNEL);
	if (!pg_vec)
		return nullptr;
	for (unsigned int i = 0; i < req->tp_block_nr; i++) {
		// The pages are zeroed because the program will map them and must not see what they held
		// before.
		pg_vec[i] = (char *)__get_free_pages(GFP_KERNEL | GFP_COMP | GFP_ZERO | GFP_NOWARN, order);
		if (!pg_vec[i]) {
			free_pg_vec(pg_vec, order, req->tp_block_nr);
			return nullptr;
		}
	}
	return pg_vec;
}
} // namespace

bool packet_rx_ring_ready(packet_sock *po)
{
	packet_ring_buffer *rb = &po->rx_ring;
	// Looks at the slot filled last, the one before the head, wrapping from 0 to frame_max. If the
	// kernel does not own it, the program has something to read.
	unsigned int last = rb->head ? rb->head - 1 : rb->frame_max;
	return frame_status(po, frame_at(rb, last)) != TP_STATUS_KERNEL;
}

bool packet_tx_ring_ready(packet_sock *po)
{
	return frame_status(po, frame_at(&po->tx_ring, po->tx_ring.head)) == TP_STATUS_AVAILABLE;
}

// The receive handler of sockets with a receive ring.
int tpacket_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	sock *sk = (sock *)pt->af_packet_priv;
	packet_sock *po = pkt_sk(sk);
	if (skb->pkt_type == PACKET_LOOPBACK || dev_net(dev) != sock_net(sk)) {
		kfree_skb(skb);
		return 0;
	}
	ub_skb_uncharge(skb);
	skb_orphan(skb);
	unsigned char *skb_head = skb->data;
	unsigned int skb_len = skb->len;
	if (dev->header_ops) {
		if (sk->sk_type != SOCK_DGRAM)
			skb_push(skb, (unsigned int)(skb->data - skb->mac_header));
		else if (skb->pkt_type == PACKET_OUTGOING)
			skb_pull(skb, (unsigned int)(skb->network_header - skb->data));
	}
	// The losing mark is assumed here and removed under the queue lock if no drop has been counted
	// since the statistics were last read.
	u32 status = TP_STATUS_LOSING | TP_STATUS_USER;
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		status |= TP_STATUS_CSUMNOTREADY;
	sk_buff *copy_skb = nullptr;
	char *frame = nullptr;
	tpacket_place place;
	unsigned int snaplen = packet_run_filter(sk, skb, skb->len);
	if (!snaplen)
		goto drop_n_restore;
	if (snaplen > skb->len)
		snaplen = skb->len;
	// A frame that cannot be placed in a slot is counted as a drop, like one that finds the ring
	// full.
	if (!tpacket_place_frame(sk->sk_type == SOCK_DGRAM, po->tp_hdrlen, po->tp_reserve,
				 (unsigned int)(skb->network_header - skb->data), snaplen,
				 po->rx_ring.frame_size, &place))
		goto ring_is_full;
	// The slot is too small for what the filter kept. If the program set a copy threshold and the
	// receive buffer has room, the whole frame is queued as well, to be read with recvmsg.
	if (place.snaplen < snaplen && po->copy_thresh &&
	    __atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) + (int)skb->truesize <
		    sk->sk_rcvbuf) {
		if (skb_shared(skb)) {
			copy_skb = skb_clone(skb, GFP_ATOMIC);
		} else {
			copy_skb = skb_get(skb);
			// The queued copy is this same buffer with a second reference. Making the moved start
			// the remembered one stops the restore at the end from shifting the data under the
			// reader.
			skb_head = skb->data;
		}
		if (copy_skb) {
			if (ub_sockrcvbuf_charge(sk, copy_skb)) {
				kfree_skb(copy_skb);
				copy_skb = nullptr;
				goto ring_is_full;
			}
			// Read as a queued frame: it needs its address like any other.
			sockaddr_ll *sll = &PACKET_SKB_CB(copy_skb)->sa.ll;
			*sll = {};
			packet_fill_addr(po, copy_skb, dev, orig_dev, sll);
			PACKET_SKB_CB(copy_skb)->origlen = copy_skb->len;
			skb_set_owner_r(copy_skb, sk);
		}
	}
	snaplen = place.snaplen;

	spin_lock(&sk->sk_receive_queue.lock);
	// Testing the slot and moving the head form one step under the queue lock, so two processors
	// cannot claim the same slot. The copying is done after the unlock to keep the lock short.
	frame = frame_if(po, &po->rx_ring, po->rx_ring.head, TP_STATUS_KERNEL);
	if (!frame)
		goto ring_is_full_locked;
	advance(&po->rx_ring);
	po->stats.tp_packets++;
	if (copy_skb) {
		status |= TP_STATUS_COPY;
		__skb_queue_tail(&sk->sk_receive_queue, copy_skb);
	}
	if (!po->stats.tp_drops)
		status &= ~TP_STATUS_LOSING;
	spin_unlock(&sk->sk_receive_queue.lock);

	skb_copy_bits(skb, 0, frame + place.mac, (int)snaplen);
	{
		// Uses the time the frame was stamped with, or the present time if it has none.
		ktime_t stamp = skb->tstamp ? skb->tstamp : ktime_get_real();
		if (po->tp_version == TPACKET_V2) {
			auto *h = (tpacket2_hdr *)frame;
			timespec ts = ktime_to_timespec(stamp);
			h->tp_len = skb->len;
			h->tp_snaplen = snaplen;
			h->tp_mac = (u16)place.mac;
			h->tp_net = (u16)place.net;
			h->tp_sec = (u32)ts.tv_sec;
			h->tp_nsec = (u32)ts.tv_nsec;
			h->tp_vlan_tci = skb->vlan_tci;
		} else {
			auto *h = (tpacket_hdr *)frame;
			timeval tv = ns_to_timeval(stamp);
			h->tp_len = skb->len;
			h->tp_snaplen = snaplen;
			h->tp_mac = (u16)place.mac;
			h->tp_net = (u16)place.net;
			h->tp_sec = (unsigned int)tv.tv_sec;
			h->tp_usec = (unsigned int)tv.tv_usec;
		}
		auto *sll = (sockaddr_ll *)(frame + TPACKET_ALIGN(po->tp_version == TPACKET_V2
									 ? sizeof(tpacket2_hdr)
									 : sizeof(tpacket_hdr)));
		*sll = {};
		packet_fill_addr(po, skb, dev, orig_dev, sll);
	}
	// Handing over comes last: from here the program may read the frame and give it back.
	set_frame_status(po, frame, status);
	sk->sk_data_ready(sk, 0);

drop_n_restore:
	// Delivered frames pass here too: the ring holds its own copy, so the buffer is put back if
	// shared and released.
	if (skb_head != skb->data && skb_shared(skb))
		packet_restore(skb, skb_head, skb_len);
	kfree_skb(skb);
	return 0;

ring_is_full:
	spin_lock(&sk->sk_receive_queue.lock);
ring_is_full_locked:
	po->stats.tp_drops++;
	spin_unlock(&sk->sk_receive_queue.lock);
	// The reader is woken although nothing was added, so that it can empty the ring.
	sk->sk_data_ready(sk, 0);
	if (copy_skb)
		kfree_skb(copy_skb);
	goto drop_n_restore;
}

int packet_set_ring(sock *sk, tpacket_req *req, int closing, int tx_ring)
{
	packet_sock *po = pkt_sk(sk);
	packet_ring_buffer *rb = tx_ring ? &po->tx_ring : &po->rx_ring;
	sk_buff_head *rb_queue = tx_ring ? &sk->sk_write_queue : &sk->sk_receive_queue;
	if (!closing && (__atomic_load_n(&po->mapped.counter, __ATOMIC_RELAXED) ||
			 __atomic_load_n(&po->tx_ring.pending.counter, __ATOMIC_RELAXED)))
		return -EBUSY;
	char **pg_vec = nullptr;
	unsigned int order = 0;
	// A block count of 0 asks for removal: pg_vec stays null and is swapped in below. A frame
	// count without blocks makes no sense and is refused.
	if (req->tp_block_nr) {
		if (rb->pg_vec)
			return -EBUSY;
		po->tp_hdrlen = po->tp_version == TPACKET_V2 ? TPACKET2_HDRLEN : TPACKET_HDRLEN;
		if (packet_ring_check(req, po->tp_hdrlen, po->tp_reserve))
			return -EINVAL;
		order = order_for(req->tp_block_size);
		pg_vec = alloc_pg_vec(req, order);
		if (!pg_vec)
			return -ENOMEM;
	} else if (req->tp_frame_nr) {
		return -EINVAL;
	}

	lock_sock(sk);
	spin_lock(&po->bind_lock);
	bool was_running = po->running;
	__be16 num = po->num;
	if (was_running) {
		// A zero num keeps NETDEV_UP from hooking the socket while its ring is being changed; the
		// value is put back with the hook at the end.
		po->num = 0;
		__dev_remove_pack(&po->prot_hook);
		__atomic_sub_fetch(&sk->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST);
		po->running = 0;
	}
	spin_unlock(&po->bind_lock);
	// Waits for receive handlers that were already running, so none still writes to the old blocks
	// when they are freed.
	synchronize_net();

	int err = -EBUSY;
	mutex_lock(&po->pg_vec_lock);
	// packet_mmap holds the same mutex while it counts a new mapping, so an unmapped ring cannot
	// become mapped between this test and the swap.
	if (closing || !__atomic_load_n(&po->mapped.counter, __ATOMIC_RELAXED)) {
		err = 0;
		spin_lock_bh(&rb_queue->lock);
		char **old = rb->pg_vec;
		rb->pg_vec = pg_vec;
		pg_vec = old;
		// With 16384-byte blocks, 2048-byte frames and 32 frames, frame_max becomes 31 and
		// frames_per_block 8. A removal sets both to 0.
		rb->frame_max = req->tp_frame_nr ? req->tp_frame_nr - 1 : 0;
		rb->head = 0;
		rb->frame_size = req->tp_frame_size;
		rb->frames_per_block = req->tp_frame_size ? req->tp_block_size / req->tp_frame_size : 0;
		spin_unlock_bh(&rb_queue->lock);
		unsigned int old_order = rb->pg_vec_order, old_len = rb->pg_vec_len;
		rb->pg_vec_order = order;
		rb->pg_vec_len = req->tp_block_nr;
		// order and tp_block_nr now describe the old blocks, matching pg_vec, which was swapped
		// above.
		order = old_order;
		req->tp_block_nr = old_len;
		rb->pg_vec_pages = req->tp_block_size / PAGE_SIZE;
		// The receive ring alone decides the handler; a transmit ring leaves it as it was.
		po->prot_hook.func = po->rx_ring.pg_vec ? tpacket_rcv : packet_rcv;
		skb_queue_purge(rb_queue);
		if (__atomic_load_n(&po->mapped.counter, __ATOMIC_RELAXED))
			printk(KERN_ERR "packet_mmap: vma is busy: %d\n",
			       __atomic_load_n(&po->mapped.counter, __ATOMIC_RELAXED));
	}
	mutex_unlock(&po->pg_vec_lock);

	spin_lock(&po->bind_lock);
	if (was_running && !po->running) {
		sock_hold(sk);
		po->running = 1;
		po->num = num;
		dev_add_pack(&po->prot_hook);
	}
	spin_unlock(&po->bind_lock);
	release_sock(sk);

	// Frees whatever the ring did not keep: the old blocks after a swap, or the new ones if the
	// ring turned out to be mapped.
	if (pg_vec)
		free_pg_vec(pg_vec, order, req->tp_block_nr);
	return err;
}

namespace {
void packet_mm_open(vm_area_struct *vma)
{
	// Called when a mapping is duplicated or split, for example by fork. The socket pointer is
	// null once the socket has been released, and there is nothing left to count.
	auto *bsd = (socket *)vma->vm_file->private_data;
	if (bsd && bsd->sk)
		__atomic_add_fetch(&pkt_sk(bsd->sk)->mapped.counter, 1, __ATOMIC_SEQ_CST);
}

void packet_mm_close(vm_area_struct *vma)
{
	auto *bsd = (socket *)vma->vm_file->private_data;
	if (bsd && bsd->sk)
		__atomic_sub_fetch(&pkt_sk(bsd->sk)->mapped.counter, 1, __ATOMIC_SEQ_CST);
}

const vm_operations_struct packet_mmap_ops = {
	.open = packet_mm_open,
	.close = packet_mm_close,
	.fault = nullptr,
	.page_mkwrite = nullptr,
	.access = nullptr,
};
} // namespace

int packet_mmap(file *file, socket *bsd, vm_area_struct *vma)
{
	(void)file;
	packet_sock *po = pkt_sk(bsd->sk);
	if (vma->vm_pgoff)
		return -EINVAL;
	int err = -EINVAL;
	mutex_lock(&po->pg_vec_lock);
	packet_ring_buffer *rings[] = {&po->rx_ring, &po->tx_ring};
	u64 expected = 0;
	// One mapping must cover both rings exactly, receive first. With 4096-byte pages, a receive
	// ring of 2 blocks and a transmit ring of 1 block, 4 pages each, make 12 pages or 49152 bytes.
	for (packet_ring_buffer *rb : rings)
		if (rb->pg_vec)
			expected += (u64)rb->pg_vec_len * rb->pg_vec_pages * PAGE_SIZE;
	unsigned long start = vma->vm_start;
	if (!expected || expected != vma->vm_end - vma->vm_start)
		goto out;
	for (packet_ring_buffer *rb : rings) {
		if (!rb->pg_vec)
			continue;
		for (unsigned int i = 0; i < rb->pg_vec_len; i++) {
			page *pg = virt_to_page(rb->pg_vec[i]);
			for (unsigned int pg_num = 0; pg_num < rb->pg_vec_pages; pg_num++, pg++) {
				err = vm_insert_page(vma, start, pg);
				if (err)
					goto out;
				start += PAGE_SIZE;
			}
		}
	}
	// The open callback is not called for the first mapping, so it is counted here; close takes it
	// off again.
	__atomic_add_fetch(&po->mapped.counter, 1, __ATOMIC_SEQ_CST);
	vma->vm_ops = &packet_mmap_ops;
	err = 0;
out:
	mutex_unlock(&po->pg_vec_lock);
	return err;
}

namespace {
// A sent frame's buffer is gone: its slot is the program's again.
void tpacket_destruct_skb(sk_buff *skb)
{
	packet_sock *po = pkt_sk(skb->sk);
	void *frame = skb_shinfo(skb)->destructor_arg;
	// The slot was stored in the buffer by tpacket_fill_skb and marked as sending by tpacket_snd
	// before transmission; anything else means the ring's bookkeeping is broken.
	BUG_ON(!frame);
	BUG_ON(frame_status(po, frame) != TP_STATUS_SENDING);
	BUG_ON(!__atomic_load_n(&po->tx_ring.pending.counter, __ATOMIC_RELAXED));
	__atomic_sub_fetch(&po->tx_ring.pending.counter, 1, __ATOMIC_SEQ_CST);
	set_frame_status(po, frame, TP_STATUS_AVAILABLE);
	// This destructor replaced the one that returns send memory, so it must do that itself. It
	// comes last because the call may release the final hold on the socket.
	sock_wfree(skb);
}

// Builds the buffer of one ring frame: its length, or a negative error.
int tpacket_fill_skb(packet_sock *po, sk_buff *skb, char *frame, net_device *dev, int size_max,
		     __be16 proto, const u8 *addr)
{
	// The length is read once into a local, since the program can write to the mapped frame at any
	// time; the checks and the copy must use the same number.
	unsigned int tp_len = po->tp_version == TPACKET_V2 ? ((tpacket2_hdr *)frame)->tp_len
							   : ((tpacket_hdr *)frame)->tp_len;
	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = po->sk.sk_priority;
	skb->mark = po->sk.sk_mark;
	skb_shinfo(skb)->destructor_arg = frame;
	if (tp_len > (unsigned int)size_max) {
		printk(KERN_ERR "packet size is too long (%d > %d)\n", (int)tp_len, size_max);
		return -EMSGSIZE;
	}
	skb_reserve(skb, LL_RESERVED_SPACE(dev));
	skb->network_header = skb->data;
	// Frames to send carry no address, so their data starts where the address would be in a
	// received frame.
	const char *data = frame + po->tp_hdrlen - sizeof(sockaddr_ll);
	if (po->sk.sk_type == SOCK_DGRAM) {
		if (dev_hard_header(skb, dev, ntohs(proto), addr, nullptr, tp_len) < 0)
			return -EINVAL;
	} else if (dev->hard_header_len && tp_len <= dev->hard_header_len) {
		printk(KERN_ERR "packet size is too short (%d < %d)\n", (int)tp_len,
		       dev->hard_header_len);
		return -EINVAL;
	}
	memcpy(skb_put(skb, tp_len), data, tp_len);
	return (int)tp_len;
}
} // namespace

int tpacket_snd(packet_sock *po, msghdr *msg)
{
	sock *sk = &po->sk;
	// Held for the whole send, so packet_set_ring cannot swap the blocks while frames are read
	// from them.
	mutex_lock(&po->pg_vec_lock);
	auto *saddr = (sockaddr_ll *)msg->msg_name;
	int ifindex;
	__be16 proto;
	const u8 *addr = nullptr;
	int err = -EINVAL, len_sum = 0;
	net_device *dev = nullptr;
	if (!saddr) {
		ifindex = po->ifindex;
		proto = po->num;
	} else {
		if (msg->msg_namelen < (int)sizeof(sockaddr_ll) ||
		    msg->msg_namelen < (int)__builtin_offsetof(sockaddr_ll, sll_addr) + saddr->sll_halen)
			goto out;
		ifindex = saddr->sll_ifindex;
		proto = saddr->sll_protocol;
		addr = saddr->sll_addr;
	}
	dev = dev_get_by_index(sock_net(sk), ifindex);
	err = -ENXIO;
	if (!dev)
		goto out;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_put;
	{
		int reserve = sk->sk_type == SOCK_RAW ? dev->hard_header_len : 0;
		// The limit is the smaller of the slot's room and what the device takes. With 2000 bytes
		// of room, an MTU of 1500 and a 14-byte header, a raw frame may have 1514.
		int size_max = (int)(po->tx_ring.frame_size - (po->tp_hdrlen - sizeof(sockaddr_ll)));
		if (size_max > (int)dev->mtu + reserve)
			size_max = (int)dev->mtu + reserve;
		for (;;) {
			char *frame = frame_if(po, &po->tx_ring, po->tx_ring.head, TP_STATUS_SEND_REQUEST);
			if (!frame) {
				// With no request at the head, a blocking call goes round again until the frames
				// in flight are done; a non-blocking one returns at once.
				if ((msg->msg_flags & MSG_DONTWAIT) ||
				    !__atomic_load_n(&po->tx_ring.pending.counter, __ATOMIC_RELAXED))
					break;
				yield();
				continue;
			}
			sk_buff *skb = sock_alloc_send_skb(sk, (unsigned long)size_max +
								    LL_ALLOCATED_SPACE(dev) +
								    sizeof(sockaddr_ll),
							   msg->msg_flags & MSG_DONTWAIT, &err);
			if (!skb)
				goto out_put;
			int tp_len = tpacket_fill_skb(po, skb, frame, dev, size_max, proto, addr);
			if (tp_len < 0) {
				// The ring's destructor is not installed yet, so this free leaves the slot's
				// status and the pending count alone.
				kfree_skb(skb);
				// With the loss option a bad frame is skipped and its slot given back. Otherwise
				// it is marked, the head stays on it, and sending stops with the error.
				if (po->tp_loss) {
					set_frame_status(po, frame, TP_STATUS_AVAILABLE);
					advance(&po->tx_ring);
					continue;
				}
				set_frame_status(po, frame, TP_STATUS_WRONG_FORMAT);
				err = tp_len;
				goto out_put;
			}
			skb->destructor = tpacket_destruct_skb;
			// Status and count must be set before transmission, because the buffer may be freed
			// inside dev_queue_xmit and the destructor checks both.
			set_frame_status(po, frame, TP_STATUS_SENDING);
			__atomic_add_fetch(&po->tx_ring.pending.counter, 1, __ATOMIC_SEQ_CST);
			int rc = dev_queue_xmit(skb);
			if (rc > 0 && (rc = net_xmit_errno(rc)) != 0) {
				// An available slot means the buffer was dropped already. The request is put back
				// and the head left in place, so a later call tries this frame again.
				if (frame_status(po, frame) == TP_STATUS_AVAILABLE) {
					set_frame_status(po, frame, TP_STATUS_SEND_REQUEST);
					err = rc;
					goto out_put;
				}
			}
			advance(&po->tx_ring);
			len_sum += tp_len;
		}
		// The result is the sum of the frame lengths sent by this call, 0 if none was waiting.
		err = len_sum;
	}
out_put:
	dev_put(dev);
out:
	mutex_unlock(&po->pg_vec_lock);
	return err;
}
