// Virtqueues over a shared ring: chains of buffers posted through the available ring (directly
// or through an indirect table), completed chains taken back from the used ring, callbacks
// switched off and on. A host answer that makes no sense breaks the queue for good.
#include <asm/page_types.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_ring.h>

namespace {

struct vring_virtqueue {
	virtqueue vq;
	vring ring;
	bool broken;
	bool indirect;
	unsigned int num_free;
	unsigned int free_head;
	unsigned int num_added;
	u16 last_used_idx;
	void (*notify)(virtqueue *vq);
	void *data[];  // the token of each chain head
};

vring_virtqueue *to_vvq(virtqueue *vq) { return container_of(vq, vring_virtqueue, vq); }

const char *driver_name(const virtqueue *vq)
{
	const device_driver *drv = vq->vdev->dev.driver;
	return drv ? drv->name : "virtio";
}

void bad_ring(vring_virtqueue *vq, const char *what, unsigned int id)
{
	printk(KERN_ERR "%s %s: %s:id %u %s\n", driver_name(&vq->vq), dev_name(&vq->vq.vdev->dev), vq->vq.name, id,
		what);
	vq->broken = true;
}

u64 sg_bus_address(const scatterlist *sg)
{
	return ((u64)page_to_pfn(sg_page(sg)) << PAGE_SHIFT) + sg->offset;
}

void fill_chain(vring_desc *desc, unsigned int first, scatterlist sg[], unsigned int out, unsigned int in,
	bool table)
{
	unsigned int i = first, prev = first;
	for (unsigned int n = 0; n < out + in; n++, sg++) {
		desc[i].flags = (u16)(VRING_DESC_F_NEXT | (n >= out ? VRING_DESC_F_WRITE : 0));
		desc[i].addr = sg_bus_address(sg);
		desc[i].len = sg->length;
		prev = i;
		i = table ? i + 1 : desc[i].next;
		if (table)
			desc[prev].next = (u16)i;
	}
	desc[prev].flags &= (u16)~VRING_DESC_F_NEXT;
	if (table)
		desc[prev].next = 0;
}

// One ring descriptor for a table of out + in; -ENOMEM when the table cannot be had now.
int add_indirect(vring_virtqueue *vq, scatterlist sg[], unsigned int out, unsigned int in)
{
	auto *desc = static_cast<vring_desc *>(kmalloc((out + in) * sizeof(vring_desc), GFP_ATOMIC));
	if (!desc)
		return -ENOMEM;
	fill_chain(desc, 0, sg, out, in, true);
	unsigned int head = vq->free_head;
	vring_desc *d = &vq->ring.desc[head];
	d->flags = VRING_DESC_F_INDIRECT;
	d->addr = (u64)__pa(desc);
	d->len = (out + in) * (u32)sizeof(vring_desc);
	vq->num_free--;
	vq->free_head = d->next;
	return (int)head;
}

int vring_add_buf(virtqueue *_vq, scatterlist sg[], unsigned int out, unsigned int in, void *data)
{
	vring_virtqueue *vq = to_vvq(_vq);
	BUG_ON(!data);
	int head = -ENOMEM;
	if (vq->indirect && out + in > 1 && vq->num_free)
		head = add_indirect(vq, sg, out, in);
	if (head < 0) {
		BUG_ON(out + in > vq->ring.num || out + in == 0);
		if (vq->num_free < out + in) {
			// The host may free room by taking what we sent.
			if (out)
				vq->notify(&vq->vq);
			return -ENOSPC;
		}
		head = (int)vq->free_head;
		unsigned int last = (unsigned int)head;
		for (unsigned int n = 1; n < out + in; n++)
			last = vq->ring.desc[last].next;
		vq->free_head = vq->ring.desc[last].next;
		fill_chain(vq->ring.desc, (unsigned int)head, sg, out, in, false);
		vq->num_free -= out + in;
	}
	vq->data[head] = data;
	unsigned int avail = (vq->ring.avail->idx + vq->num_added++) % vq->ring.num;
	vq->ring.avail->ring[avail] = (u16)head;
	if (vq->indirect)
		return vq->num_free ? (int)vq->ring.num : 0;
	return (int)vq->num_free;
}

void vring_kick(virtqueue *_vq)
{
	vring_virtqueue *vq = to_vvq(_vq);
	// The descriptors and ring entries before the index that publishes them.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	vq->ring.avail->idx = (u16)(vq->ring.avail->idx + vq->num_added);
	vq->num_added = 0;
	// The index before the host's no-notify flag is read.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!(vq->ring.used->flags & VRING_USED_F_NO_NOTIFY))
		vq->notify(&vq->vq);
}

// Bytes the host may write into one descriptor, or its table's descriptors.
u32 writable(const vring_desc *d)
{
	return (d->flags & VRING_DESC_F_WRITE) ? d->len : 0;
}

// Puts the chain at head back on the free list; returns the bytes its buffers let the host write.
u32 detach_buf(vring_virtqueue *vq, unsigned int head)
{
	vq->data[head] = nullptr;
	u32 room = 0;
	unsigned int i = head;
	for (;;) {
		vring_desc *d = &vq->ring.desc[i];
		if (d->flags & VRING_DESC_F_INDIRECT) {
			auto *table = static_cast<vring_desc *>(__va((unsigned long)d->addr));
			for (unsigned int k = 0; k < d->len / sizeof(vring_desc); k++)
				room += writable(&table[k]);
			kfree(table);
		} else {
			room += writable(d);
		}
		vq->num_free++;
		if (!(d->flags & VRING_DESC_F_NEXT))
			break;
		i = d->next;
	}
	vq->ring.desc[i].next = (u16)vq->free_head;
	vq->free_head = head;
	return room;
}

void *vring_get_buf(virtqueue *_vq, unsigned int *len)
{
	vring_virtqueue *vq = to_vvq(_vq);
	if (vq->broken || vq->last_used_idx == vq->ring.used->idx)
		return nullptr;
	// The used index before the entry it publishes.
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	const vring_used_elem &e = vq->ring.used->ring[vq->last_used_idx % vq->ring.num];
	unsigned int id = e.id, used_len = e.len;
	if (id >= vq->ring.num) {
		bad_ring(vq, "out of range", id);
		return nullptr;
	}
	void *ret = vq->data[id];
	if (!ret) {
		bad_ring(vq, "is not a head!", id);
		return nullptr;
	}
	u32 room = detach_buf(vq, id);
	// The host may claim more than the chain could take: never more than that.
	*len = used_len < room ? used_len : room;
	vq->last_used_idx++;
	return ret;
}

void vring_disable_cb(virtqueue *_vq) { to_vvq(_vq)->ring.avail->flags |= VRING_AVAIL_F_NO_INTERRUPT; }

bool vring_enable_cb(virtqueue *_vq)
{
	vring_virtqueue *vq = to_vvq(_vq);
	vq->ring.avail->flags &= (u16)~VRING_AVAIL_F_NO_INTERRUPT;
	// The flag before the used index is read again.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return vq->last_used_idx == vq->ring.used->idx;
}

const virtqueue_ops vring_vq_ops = {
	.add_buf = vring_add_buf,
	.kick = vring_kick,
	.get_buf = vring_get_buf,
	.disable_cb = vring_disable_cb,
	.enable_cb = vring_enable_cb,
};

}  // namespace

extern "C" {

irqreturn_t vring_interrupt(int, void *_vq)
{
	vring_virtqueue *vq = to_vvq(static_cast<virtqueue *>(_vq));
	if (vq->last_used_idx == vq->ring.used->idx)
		return IRQ_NONE;
	if (vq->broken)
		return IRQ_HANDLED;
	if (vq->vq.callback)
		vq->vq.callback(&vq->vq);
	return IRQ_HANDLED;
}
EXPORT_SYMBOL(vring_interrupt);

virtqueue *vring_new_virtqueue(unsigned int num, unsigned int vring_align, virtio_device *vdev, void *pages,
	void (*notify)(virtqueue *), void (*callback)(virtqueue *), const char *name)
{
	if (!num || (num & (num - 1))) {
		const device_driver *drv = vdev->dev.driver;
		printk(KERN_WARNING "%s %s: Bad virtqueue length %u\n", drv ? drv->name : "virtio", dev_name(&vdev->dev),
			num);
		return nullptr;
	}
	auto *vq = static_cast<vring_virtqueue *>(kzalloc(sizeof(vring_virtqueue) + num * sizeof(void *), GFP_KERNEL));
	if (!vq)
		return nullptr;
	vring_init(&vq->ring, num, pages, vring_align);
	vq->vq.callback = callback;
	vq->vq.vdev = vdev;
	vq->vq.vq_ops = &vring_vq_ops;
	vq->vq.name = name;
	vq->notify = notify;
	list_add_tail(&vq->vq.list, &vdev->vqs);
	vq->indirect = test_bit(VIRTIO_RING_F_INDIRECT_DESC, vdev->features);
	if (!callback)
		vq->ring.avail->flags |= VRING_AVAIL_F_NO_INTERRUPT;
	vq->num_free = num;
	for (unsigned int i = 0; i + 1 < num; i++)
		vq->ring.desc[i].next = (u16)(i + 1);
	return &vq->vq;
}
EXPORT_SYMBOL(vring_new_virtqueue);

void vring_del_virtqueue(virtqueue *_vq)
{
	vring_virtqueue *vq = to_vvq(_vq);
	// Chains the host never gave back still own their indirect tables.
	for (unsigned int i = 0; i < vq->ring.num; i++)
		if (vq->data[i] && (vq->ring.desc[i].flags & VRING_DESC_F_INDIRECT))
			kfree(__va((unsigned long)vq->ring.desc[i].addr));
	list_del(&vq->vq.list);
	kfree(vq);
}
EXPORT_SYMBOL(vring_del_virtqueue);

void vring_transport_features(virtio_device *vdev)
{
	for (int i = VIRTIO_TRANSPORT_F_START; i < VIRTIO_TRANSPORT_F_END; i++)
		if (i != VIRTIO_RING_F_INDIRECT_DESC)
			__clear_bit(i, vdev->features);
}
EXPORT_SYMBOL(vring_transport_features);

}  // extern "C"
