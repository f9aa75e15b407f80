// The ring a virtqueue shares with the host: descriptors, the available ring the guest fills
// and the used ring the host fills, little endian, in memory the transport gives.
#pragma once

#include <quorv/irqreturn.h>
#include <quorv/types.h>
#include <quorv/virtio.h>

// Descriptor flags: the chain goes on at next; the host writes the buffer; addr is a table.
#define VRING_DESC_F_NEXT 1
#define VRING_DESC_F_WRITE 2
#define VRING_DESC_F_INDIRECT 4
// The guest wants no interrupts; the host wants no kicks.
#define VRING_AVAIL_F_NO_INTERRUPT 1
#define VRING_USED_F_NO_NOTIFY 1
// The host takes indirect descriptor tables.
#define VIRTIO_RING_F_INDIRECT_DESC 28

extern "C" {

struct vring_desc {
	u64 addr;
	u32 len;
	u16 flags;
	u16 next;
};
static_assert(sizeof(vring_desc) == 16);

struct vring_avail {
	u16 flags;
	u16 idx;
	u16 ring[];
};

struct vring_used_elem {
	u32 id;
	u32 len;
};

struct vring_used {
	u16 flags;
	u16 idx;
	vring_used_elem ring[];
};

struct vring {
	unsigned int num;
	vring_desc *desc;
	vring_avail *avail;
	vring_used *used;
};

// Lays a ring of num entries over p: the used ring starts at the next multiple of align.
inline void vring_init(vring *vr, unsigned int num, void *p, unsigned long align)
{
	vr->num = num;
	vr->desc = (vring_desc *)p;
	vr->avail = (vring_avail *)((char *)p + num * sizeof(vring_desc));
	unsigned long avail_end = (unsigned long)&vr->avail->ring[num];
	vr->used = (vring_used *)((avail_end + align - 1) & ~(align - 1));
}

inline unsigned vring_size(unsigned int num, unsigned long align)
{
	return ((sizeof(vring_desc) * num + sizeof(u16) * (2 + num) + align - 1) & ~(align - 1)) + sizeof(u16) * 2 +
	       sizeof(vring_used_elem) * num;
}

virtqueue *vring_new_virtqueue(unsigned int num, unsigned int vring_align, virtio_device *vdev, void *pages,
	void (*notify)(virtqueue *vq), void (*callback)(virtqueue *vq), const char *name);
void vring_del_virtqueue(virtqueue *vq);
void vring_transport_features(virtio_device *vdev);
// The transport's interrupt handler for the queue.
irqreturn_t vring_interrupt(int irq, void *vq);
}
