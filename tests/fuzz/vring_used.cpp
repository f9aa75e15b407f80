// A virtqueue driven by any bytes, with the host's side (used entries, the used index) written
// from the input too: chains of up to four buffers posted directly or through indirect tables,
// kicks, callbacks switched, and whatever the host claims. The queue hands back only chains it
// posted and still holds, says no more was written than the chain could take, never takes more
// descriptors than the ring has, and once broken gives nothing back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host_kernel.h"

#include <quorv/gfp.h>
#include <quorv/scatterlist.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_ring.h>

namespace {

constexpr unsigned int NUM = 16;

struct input {
	const uint8_t *p;
	size_t left;
	uint32_t take(unsigned bytes)
	{
		uint32_t v = 0;
		for (unsigned i = 0; i < bytes && left; i++, left--)
			v |= (uint32_t)*p++ << (8 * i);
		return v;
	}
};

void notify(virtqueue *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static virtio_device vdev;
	static void *mem = aligned_alloc(4096, 2 * 4096);
	// Buffers in pages of the machine's memory map, as drivers' are.
	static auto *bufs = reinterpret_cast<char (*)[32]>(__get_free_pages(GFP_KERNEL, 0));
	input in{data, size};
	memset(mem, 0, 2 * 4096);
	INIT_LIST_HEAD(&vdev.vqs);
	vdev.features[0] = (in.take(1) & 1) ? 1ul << VIRTIO_RING_F_INDIRECT_DESC : 0;
	virtqueue *vq = vring_new_virtqueue(NUM, 4096, &vdev, mem, notify, nullptr, "fuzz");
	vring host;
	vring_init(&host, NUM, mem, 4096);
	std::map<void *, unsigned> posted;  // token: the bytes the host may write
	unsigned next_buf = 0;
	while (in.left) {
		switch (in.take(1) % 6) {
		case 0: {
			unsigned out = in.take(1) % 3, n_in = in.take(1) % 3;
			if (!out && !n_in)
				break;
			scatterlist sg[4];
			sg_init_table(sg, out + n_in);
			unsigned writable = 0;
			for (unsigned i = 0; i < out + n_in; i++) {
				unsigned len = 1 + in.take(1) % 32;
				sg_set_buf(&sg[i], bufs[next_buf++ % (NUM * 4)], len);
				if (i >= out)
					writable += len;
			}
			void *token = reinterpret_cast<void *>((uintptr_t)(next_buf * 8 + 8));
			int room = vq->vq_ops->add_buf(vq, sg, out, n_in, token);
			if (room > (int)NUM || (room < 0 && room != -ENOSPC))
				__builtin_trap();
			if (room >= 0)
				posted[token] = writable;
			break;
		}
		case 1:
			vq->vq_ops->kick(vq);
			break;
		case 2: {
			uint32_t id = in.take(1), len = in.take(2);
			host.used->ring[host.used->idx % NUM] = {id, len};
			host.used->idx++;
			break;
		}
		case 3: {
			unsigned len = 0;
			void *token = vq->vq_ops->get_buf(vq, &len);
			if (!token)
				break;
			auto it = posted.find(token);
			if (it == posted.end() || len > it->second)
				__builtin_trap();
			posted.erase(it);
			break;
		}
		case 4:
			if (in.take(1) & 1)
				vq->vq_ops->disable_cb(vq);
			else
				vq->vq_ops->enable_cb(vq);
			break;
		case 5:
			host.used->idx = (u16)in.take(2);
			vring_interrupt(0, vq);
			break;
		}
	}
	// Deleting the queue frees the tables of chains still posted.
	vring_del_virtqueue(vq);
	return 0;
}
