// A test-only virtio transport: QEMU's legacy virtio-pci interface (the I/O BAR with the host
// and guest feature words, the queue's page number, size, select and notify registers, the
// status and interrupt-status bytes, then the device's configuration) behind the virtio bus's
// transport operations. It stands in for a host transport the system does not have, so that
// the virtio console and other drivers meet real devices under QEMU. Never part of the image.
#include <asm/io.h>
#include <asm/page_types.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/interrupt.h>
#include <quorv/iomap.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_ring.h>

namespace {

// A PCI probe maps the device's registers, takes its interrupt line and registers a virtio device
// whose operations turn into register accesses. A virtio driver then calls vp_find_vqs, which
// allocates each ring and gives the device its page number. From there vp_notify tells the device
// about new buffers and vp_interrupt passes its answers to the rings. The queue registers act on
// whichever queue QUEUE_SEL names, so a select must come before each use of them. The vp_device is
// shared by all of this and is freed by vp_release once its last reference is dropped.
constexpr unsigned int HOST_FEATURES = 0x00;
constexpr unsigned int GUEST_FEATURES = 0x04;
constexpr unsigned int QUEUE_PFN = 0x08;
constexpr unsigned int QUEUE_NUM = 0x0c;
constexpr unsigned int QUEUE_SEL = 0x0e;
constexpr unsigned int QUEUE_NOTIFY = 0x10;
constexpr unsigned int STATUS = 0x12;
constexpr unsigned int ISR = 0x13;
constexpr unsigned int CONFIG = 0x14;  // without MSI-X
constexpr unsigned int ISR_CONFIG = 0x2;
// The device is given only the ring's first page and works out the rest of the layout itself, so
// this alignment must be the one it assumes.
constexpr unsigned long VRING_ALIGN = 4096;

struct vp_device {
	virtio_device vdev;
	pci_dev *pdev;
	void *io;
	list_head queues;
};

// A queue's transport side: its number on the device and the pages of its ring.
struct vp_queue {
	list_head list;
	virtqueue *vq;
	unsigned int index;
	void *pages;
	unsigned int order;
};

// Valid only for a virtio_device embedded in a vp_device, as vp_probe creates them.
vp_device *to_vp(virtio_device *vdev) { return container_of(vdev, vp_device, vdev); }
void *reg(virtio_device *vdev, unsigned int off) { return (char *)to_vp(vdev)->io + off; }

void vp_get(virtio_device *vdev, unsigned offset, void *buf, unsigned len)
{
	// Byte accesses allow any offset and length: offset 4 starts at register 0x18. The bytes are
	// copied in device order, with no endian conversion.
	for (unsigned i = 0; i < len; i++)
		static_cast<u8 *>(buf)[i] = ioread8(reg(vdev, CONFIG + offset + i));
}

void vp_set(virtio_device *vdev, unsigned offset, const void *buf, unsigned len)
{
	for (unsigned i = 0; i < len; i++)
		iowrite8(static_cast<const u8 *>(buf)[i], reg(vdev, CONFIG + offset + i));
}

u8 vp_get_status(virtio_device *vdev) { return ioread8(reg(vdev, STATUS)); }
void vp_set_status(virtio_device *vdev, u8 status) { iowrite8(status, reg(vdev, STATUS)); }

void vp_reset(virtio_device *vdev)
{
	iowrite8(0, reg(vdev, STATUS));
	ioread8(reg(vdev, STATUS));  // the write reaches the device before we go on
}

u32 vp_get_features(virtio_device *vdev) { return ioread32(reg(vdev, HOST_FEATURES)); }

void vp_finalize_features(virtio_device *vdev)
{
	// The ring code first drops the transport feature bits it does not support; writing the
	// register before that would accept them on the device.
	vring_transport_features(vdev);
	iowrite32((u32)vdev->features[0], reg(vdev, GUEST_FEATURES));
}

void vp_notify(virtqueue *vq)
{
	auto *q = static_cast<vp_queue *>(vq->priv);
	iowrite16((u16)q->index, reg(vq->vdev, QUEUE_NOTIFY));
}

void vp_del_vqs(virtio_device *vdev)
{
	vp_device *vp = to_vp(vdev);
	vp_queue *q, *tmp;
	// The safe iterator is needed because each entry is freed in the loop. Clearing the page
	// number comes first, so the device has let go of the ring before its pages return to the
	// allocator.
	list_for_each_entry_safe(q, tmp, &vp->queues, list) {
		iowrite16((u16)q->index, reg(vdev, QUEUE_SEL));
		iowrite32(0, reg(vdev, QUEUE_PFN));
		vring_del_virtqueue(q->vq);
		free_pages((unsigned long)q->pages, q->order);
		list_del(&q->list);
		kfree(q);
	}
}

int setup_vq(virtio_device *vdev, unsigned int index, vq_callback_t *callback, const char *name)
{
	iowrite16((u16)index, reg(vdev, QUEUE_SEL));
	unsigned int num = ioread16(reg(vdev, QUEUE_NUM));
	// A size of 0 means the device has no such queue, and a page number already set means the
	// queue is in use.
	if (!num || ioread32(reg(vdev, QUEUE_PFN)))
		return -ENOENT;
	auto *q = static_cast<vp_queue *>(kzalloc(sizeof(vp_queue), GFP_KERNEL));
	if (!q)
		return -ENOMEM;
	q->index = index;
	// The ring needs contiguous pages. For 256 entries it takes a little over 10,000 bytes, so 3
	// pages, which rounds up to order 2 (4 pages).
	q->order = (unsigned int)get_order(vring_size(num, VRING_ALIGN));
	q->pages = (void *)__get_free_pages(GFP_KERNEL | GFP_ZERO, q->order);
	if (!q->pages) {
		kfree(q);
		return -ENOMEM;
	}
	// The register takes a page number, not an address: with 4096-byte pages, physical address
	// 0x1234000 is written as 0x1234. The pages were zeroed on allocation, so the device finds an
	// empty ring.
	iowrite32((u32)(__pa(q->pages) >> PAGE_SHIFT), reg(vdev, QUEUE_PFN));
	q->vq = vring_new_virtqueue(num, VRING_ALIGN, vdev, q->pages, vp_notify, callback, name);
	if (!q->vq) {
		iowrite32(0, reg(vdev, QUEUE_PFN));
		free_pages((unsigned long)q->pages, q->order);
		kfree(q);
		return -ENOMEM;
	}
	// vp_notify reads the queue's index through priv, so this must be set before a driver can kick
	// the queue.
	q->vq->priv = q;
	list_add_tail(&q->list, &to_vp(vdev)->queues);
	return 0;
}

int vp_find_vqs(virtio_device *vdev, unsigned nvqs, virtqueue *vqs[], vq_callback_t *callbacks[], const char *names[])
{
	for (unsigned i = 0; i < nvqs; i++) {
		int err = setup_vq(vdev, i, callbacks[i], names[i]);
		if (err) {
			// All queues set up so far go too, so after an error the caller must not use the
			// entries already stored in vqs.
			vp_del_vqs(vdev);
			return err;
		}
		// setup_vq appends to the list, so the last entry is the queue just made.
		vqs[i] = list_entry(to_vp(vdev)->queues.prev, vp_queue, list)->vq;
	}
	return 0;
}

const virtio_config_ops vp_config_ops = {
	.get = vp_get,
	.set = vp_set,
	.get_status = vp_get_status,
	.set_status = vp_set_status,
	.reset = vp_reset,
	.find_vqs = vp_find_vqs,
	.del_vqs = vp_del_vqs,
	.get_features = vp_get_features,
	.finalize_features = vp_finalize_features,
};

// Reading the interrupt status lowers the line; a configuration change goes to the driver.
irqreturn_t vp_interrupt(int irq, void *data)
{
	auto *vp = static_cast<vp_device *>(data);
	u8 isr = ioread8(reg(&vp->vdev, ISR));
	// The line is shared: a zero status means another device raised it.
	if (!isr)
		return IRQ_NONE;
	if ((isr & ISR_CONFIG) && vp->vdev.dev.driver) {
		virtio_driver *drv = container_of(vp->vdev.dev.driver, virtio_driver, driver);
		if (drv->config_changed)
			drv->config_changed(&vp->vdev);
	}
	vp_queue *q;
	// The status does not say which queue has work, so each is offered the interrupt. Status 0x3
	// runs both the configuration callback and this loop.
	list_for_each_entry(q, &vp->queues, list)
		vring_interrupt(irq, q->vq);
	return IRQ_HANDLED;
}

void vp_release(device *dev) { kfree(to_vp(dev_to_virtio(dev))); }

int vp_probe(pci_dev *pdev, const pci_device_id *)
{
	// Only the transitional and legacy ids speak this interface.
	if (pdev->device > 0x103f)
		return -ENODEV;
	int err = pci_enable_device(pdev);
	if (err)
		return err;
	err = pci_request_regions(pdev, "virtio_pci_legacy");
	if (err)
		goto disable;
	{
		// The inner block ends the scope of vp before the labels, since C++ forbids a goto into
		// the scope of an initialised variable.
		auto *vp = static_cast<vp_device *>(kzalloc(sizeof(vp_device), GFP_KERNEL));
		if (!vp) {
			err = -ENOMEM;
			goto release;
		}
		INIT_LIST_HEAD(&vp->queues);
		vp->pdev = pdev;
		vp->io = pci_iomap(pdev, 0, 0);
		if (!vp->io) {
			kfree(vp);
			err = -ENOMEM;
			goto release;
		}
		vp->vdev.dev.parent = &pdev->dev;
		vp->vdev.dev.release = vp_release;
		vp->vdev.config = &vp_config_ops;
		// The PCI subsystem device id serves as the virtio device type that drivers match on, for
		// example 4 for the entropy device.
		vp->vdev.id = {pdev->subsystem_device, pdev->subsystem_vendor};
		// The device reads and writes the rings in memory by itself, which needs bus mastering.
		pci_set_master(pdev);
		// The line may fire at once, so the queue list and the register mapping are ready by now.
		// Registration comes later because it can run a driver's probe.
		err = request_irq(pdev->irq, vp_interrupt, IRQF_SHARED, "virtio_pci_legacy", vp);
		if (err) {
			pci_iounmap(pdev, vp->io);
			kfree(vp);
			goto release;
		}
		dev_set_drvdata(&pdev->dev, vp);
		err = register_virtio_device(&vp->vdev);
		if (err) {
			free_irq(pdev->irq, vp);
			pci_iounmap(pdev, vp->io);
			// Once registration has been tried, the structure belongs to its device reference
			// count: vp_release frees it, where the earlier failures call kfree.
			put_device(&vp->vdev.dev);
			goto release;
		}
		return 0;
	}
release:
	pci_release_regions(pdev);
disable:
	pci_disable_device(pdev);
	return err;
}

void vp_remove(pci_dev *pdev)
{
	auto *vp = static_cast<vp_device *>(dev_get_drvdata(&pdev->dev));
	// The mapping is saved because unregistering can drop the last reference and free vp. The
	// interrupt is released before that, so the handler can't run on freed memory.
	void *io = vp->io;
	free_irq(pdev->irq, vp);
	unregister_virtio_device(&vp->vdev);
	pci_iounmap(pdev, io);
	pci_release_regions(pdev);
	pci_disable_device(pdev);
}

// The table matches every device id of the vendor; vp_probe turns away those above 0x103f. The
// zero entry ends the table.
const pci_device_id vp_ids[] = {
	{0x1af4, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0},
};

pci_driver vp_driver = {
	.node = {nullptr, nullptr},
	.name = "virtio_pci_legacy",
	.id_table = vp_ids,
	.probe = vp_probe,
	.remove = vp_remove,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

int __init vp_init(void) { return __pci_register_driver(&vp_driver, THIS_MODULE, "virtio_pci_legacy"); }
void __exit vp_exit(void) { pci_unregister_driver(&vp_driver); }
}  // namespace

module_init(vp_init);
module_exit(vp_exit);
MODULE_LICENSE("GPL");
