// A test driver for QEMU's virtio-rng (device 4): one device-writable buffer per request on its
// only queue, read back through the ring. It reports how many bytes each of a few requests got
// and whether they were all zero. Never part of the image.
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>

namespace {

constexpr unsigned int REQUESTS = 3;
constexpr unsigned int BUF_SIZE = 64;
// From the slab, not the module's own (mapped, not linear) memory: the host reads its address.
u8 *buf;
// The queue of the bound device; the device answers only once it is ready, after the probe.
virtqueue *rng_vq;

// One request: the buffer posted, the host kicked, the answer polled for up to a second.
int request(virtqueue *vq, unsigned int *len)
{
	scatterlist sg[1];
	sg_init_one(sg, buf, BUF_SIZE);
	if (vq->vq_ops->add_buf(vq, sg, 0, 1, buf) < 0)
		return -ENOSPC;
	vq->vq_ops->kick(vq);
	for (int i = 0; i < 100; i++) {
		if (vq->vq_ops->get_buf(vq, len))
			return 0;
		msleep(10);
	}
	return -ETIMEDOUT;
}

void requests(virtqueue *vq)
{
	for (unsigned int r = 0; r < REQUESTS; r++) {
		memset(buf, 0, BUF_SIZE);
		unsigned int len = 0;
		int err = request(vq, &len);
		bool zero = true;
		for (unsigned int i = 0; i < len && i < BUF_SIZE; i++)
			zero = zero && !buf[i];
		printk(KERN_INFO "virtio_rng_test: request %u: %d, %u bytes%s\n", r, err, len, zero ? ", all zero" : "");
		if (err)
			return;
	}
}

int rng_probe(virtio_device *vdev)
{
	vq_callback_t *callbacks[] = {nullptr};
	const char *names[] = {"input"};
	return vdev->config->find_vqs(vdev, 1, &rng_vq, callbacks, names);
}

void rng_remove(virtio_device *vdev)
{
	rng_vq = nullptr;
	vdev->config->reset(vdev);
	vdev->config->del_vqs(vdev);
}

const virtio_device_id rng_ids[] = {
	{4, VIRTIO_DEV_ANY_ID},
	{0, 0},
};

virtio_driver rng_driver = {
	.driver = {.name = "virtio_rng_test"},
	.id_table = rng_ids,
	.feature_table = nullptr,
	.feature_table_size = 0,
	.probe = rng_probe,
	.remove = rng_remove,
	.config_changed = nullptr,
};

int __init rng_init(void)
{
	buf = static_cast<u8 *>(kmalloc(BUF_SIZE, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int err = register_virtio_driver(&rng_driver);
	if (err)
		kfree(buf);
	else if (rng_vq)
		requests(rng_vq);
	return err;
}

void __exit rng_exit(void)
{
	unregister_virtio_driver(&rng_driver);
	kfree(buf);
}
}  // namespace

module_init(rng_init);
module_exit(rng_exit);
MODULE_LICENSE("GPL");
