// The oguest device page as a virtio transport: one device per descriptor in the page above
// the guest's RAM, features and configuration in the descriptor, rings in host pages, kicks
// and status changes as notify hypercalls.
#include <asm/io.h>
#include <asm/oguest.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <quorv/bootmem.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_ring.h>

// At boot this walks the descriptors in the device page and registers a virtio device for each
// entry; the device operations then read and write that page directly. Queue set-up copies the
// host's record, maps the ring, builds the virtqueue and requests its interrupt, and teardown
// undoes that in reverse. Status changes and ring kicks both end in the same notify hypercall,
// which carries a physical address. The mapping in oguest_devices has to exist before the scan,
// and every device shares it afterwards.
#define OGUEST_DEVICE_PAGE_SIZE 4096

extern "C" {
struct oguest_device_desc {
	u8 type;
	u8 num_vq;
	u8 feature_len;
	u8 config_len;
	u8 status;
	u8 config[];  // virtqueue records, host features, guest features, configuration
};
static_assert(sizeof(oguest_device_desc) == 5);

// Layout shared with the host, so the size is pinned at 2 + 2 + 4 bytes; the records sit back to
// back at the start of config[].
struct oguest_vqconfig {
	u16 num;
	u16 irq;
	u32 pfn;
};
static_assert(sizeof(oguest_vqconfig) == 8);
}

namespace {
// The descriptor's layout is taken once, at the scan: a host rewriting its counts later cannot
// move the guest's reads and writes past the descriptor it had.
struct oguest_device {
	virtio_device vdev;
	oguest_device_desc *desc;
	u8 num_vq, feature_len, config_len;
};

// Private copy of the queue's record plus the ring mapping, reached through vq->priv, so that
// kicks and teardown use the frame and interrupt that were set up rather than what the page holds
// by then.
struct oguest_vq_info {
	oguest_vqconfig config;
	void *pages;
};

// Base of the mapped page; desc_phys subtracts it to turn a descriptor pointer back into an
// offset.
void *oguest_devices;
device *oguest_root;

oguest_device *to_ogdev(virtio_device *vdev) { return container_of(vdev, oguest_device, vdev); }

// The feature bytes count twice, once for the host's set and once for the guest's. Two queues, 1
// feature byte and 6 configuration bytes give 5 + 16 + 2 + 6 = 29.
unsigned desc_size(const oguest_device_desc *desc)
{
	return sizeof(*desc) + desc->num_vq * sizeof(oguest_vqconfig) + desc->feature_len * 2 + desc->config_len;
}

// The areas have no offsets of their own: each accessor starts where the previous area ends, using
// the counts kept in the device.
oguest_vqconfig *og_vq(const oguest_device *ogdev) { return (oguest_vqconfig *)ogdev->desc->config; }
u8 *og_features(const oguest_device *ogdev) { return (u8 *)(og_vq(ogdev) + ogdev->num_vq); }
u8 *og_config(const oguest_device *ogdev) { return og_features(ogdev) + ogdev->feature_len * 2; }

// The page lies directly above RAM, at frame max_pfn, so a descriptor 29 bytes into it has the
// address max_pfn << PAGE_SHIFT plus 29.
unsigned long desc_phys(const oguest_device_desc *desc)
{
	return (max_pfn << PAGE_SHIFT) + (unsigned long)((const u8 *)desc - (const u8 *)oguest_devices);
}

void og_notify_host(unsigned long phys) { oguest_hcall(OGUEST_HCALL_NOTIFY, phys, 0, 0, 0); }

u32 og_get_features(virtio_device *vdev)
{
	oguest_device *ogdev = to_ogdev(vdev);
	const u8 *in = og_features(ogdev);
	u32 features = 0;
	// Bit i lives in byte i / 8, so feature 9 is mask 0x02 of byte 1. The result holds 32 bits,
	// hence the cap when the host offers more than 4 bytes.
	for (unsigned i = 0; i < min(ogdev->feature_len * 8u, 32u); i++) {
		if (in[i / 8] & (1 << (i % 8)))
			features |= 1u << i;
	}
	return features;
}

void og_finalize_features(virtio_device *vdev)
{
	oguest_device *ogdev = to_ogdev(vdev);
	// The guest's answer goes in the second half of the feature area, behind the host's offer.
	u8 *out = og_features(ogdev) + ogdev->feature_len;
	// Drops transport feature bits the ring code does not support, so it must run before the bits
	// are copied out.
	vring_transport_features(vdev);
	// Clears the whole answer first: the loop only sets bits, and it stops after 4 bytes even if
	// the area is longer.
	memset(out, 0, ogdev->feature_len);
	for (unsigned i = 0; i < min((unsigned)ogdev->feature_len, 4u) * 8; i++) {
		if (test_bit((int)i, vdev->features))
			out[i / 8] |= (u8)(1 << (i % 8));
	}
}

// The host sized the configuration space: a driver reading past it gets zeros, a write past
// it goes nowhere.
bool og_config_fits(const oguest_device *ogdev, unsigned offset, unsigned len)
{
	// An access is taken whole or not at all: with 8 configuration bytes, 4+4 passes and 6+4 is
	// refused although its first two bytes would fit.
	if ((unsigned long)offset + len <= ogdev->config_len)
		return true;
	printk(KERN_WARNING "oguest: configuration access %u+%u beyond %u bytes\n", offset, len, ogdev->config_len);
	return false;
}

void og_get(virtio_device *vdev, unsigned offset, void *buf, unsigned len)
{
	oguest_device *ogdev = to_ogdev(vdev);
	if (!og_config_fits(ogdev, offset, len)) {
		memset(buf, 0, len);
		return;
	}
	memcpy(buf, og_config(ogdev) + offset, len);
}

void og_set(virtio_device *vdev, unsigned offset, const void *buf, unsigned len)
{
	oguest_device *ogdev = to_ogdev(vdev);
	if (og_config_fits(ogdev, offset, len))
		memcpy(og_config(ogdev) + offset, buf, len);
}

u8 og_get_status(virtio_device *vdev) { return to_ogdev(vdev)->desc->status; }

void og_set_status(virtio_device *vdev, u8 status)
{
	// Status zero means reset, which has its own operation in og_reset.
	BUG_ON(!status);
	// Stored before the hypercall, so the host finds the new value in the page when it is
	// notified.
	to_ogdev(vdev)->desc->status = status;
	og_notify_host(desc_phys(to_ogdev(vdev)->desc));
}

void og_reset(virtio_device *vdev)
{
	to_ogdev(vdev)->desc->status = 0;
	og_notify_host(desc_phys(to_ogdev(vdev)->desc));
}

// A kick names its queue by the physical address of the ring's first page.
void og_notify(virtqueue *vq)
{
	auto *info = (oguest_vq_info *)vq->priv;
	og_notify_host((unsigned long)info->config.pfn << PAGE_SHIFT);
}

// Whole pages needed by a ring: 256 entries take 3 pages with 4096-byte pages.
unsigned long ring_bytes(unsigned num) { return PAGE_ALIGN(vring_size(num, PAGE_SIZE)); }

// Builds one queue from the host's record. Errors come back as ERR_PTR values, never null, and the
// labels at the end release what was acquired, newest first.
virtqueue *og_find_vq(virtio_device *vdev, unsigned index, vq_callback_t *callback, const char *name)
{
	oguest_device *ogdev = to_ogdev(vdev);
	if (index >= ogdev->num_vq)
		return (virtqueue *)ERR_PTR(-ENOENT);
	auto *info = (oguest_vq_info *)kmalloc(sizeof(oguest_vq_info), GFP_KERNEL);
	if (!info)
		return (virtqueue *)ERR_PTR(-ENOMEM);
	// Copied by bytes because the records start 5 bytes into a descriptor and need not be aligned.
	memcpy(&info->config, og_vq(ogdev) + index, sizeof(info->config));
	printk("Mapping virtqueue %i addr %lx\n", index, (unsigned long)info->config.pfn << PAGE_SHIFT);
	info->pages = ioremap_cache((resource_size_t)info->config.pfn << PAGE_SHIFT, ring_bytes(info->config.num));
	int err = -ENOMEM;
	virtqueue *vq;
	if (!info->pages)
		goto free_info;
	vq = vring_new_virtqueue(info->config.num, PAGE_SIZE, vdev, info->pages, og_notify, callback, name);
	if (!vq)
		goto unmap;
	// The line has to be set up before request_irq can attach a handler to it.
	oguest_setup_irq(info->config.irq);
	// The virtqueue is the cookie that tells sharers of the line apart; og_del_vq must pass the
	// same pointer to free_irq.
	err = request_irq(info->config.irq, vring_interrupt, IRQF_SHARED, dev_name(&vdev->dev), vq);
	if (err)
		goto destroy_vring;
	vq->priv = info;
	return vq;

destroy_vring:
	vring_del_virtqueue(vq);
unmap:
	iounmap(info->pages);
free_info:
	kfree(info);
	return (virtqueue *)ERR_PTR(err);
}

void og_del_vq(virtqueue *vq)
{
	auto *info = (oguest_vq_info *)vq->priv;
	// The interrupt goes first, so the handler cannot run on a ring that is being taken down.
	free_irq(info->config.irq, vq);
	vring_del_virtqueue(vq);
	iounmap(info->pages);
	kfree(info);
}

void og_del_vqs(virtio_device *vdev)
{
	virtqueue *vq, *n;
	// The safe walk is needed because og_del_vq takes the entry off the list and frees it.
	list_for_each_entry_safe(vq, n, &vdev->vqs, list)
		og_del_vq(vq);
}

int og_find_vqs(virtio_device *vdev, unsigned nvqs, virtqueue *vqs[], vq_callback_t *callbacks[], const char *names[])
{
	if (nvqs > to_ogdev(vdev)->num_vq)
		return -ENOENT;
	for (unsigned i = 0; i < nvqs; i++) {
		vqs[i] = og_find_vq(vdev, i, callbacks[i], names[i]);
		if (IS_ERR(vqs[i])) {
			int err = (int)PTR_ERR(vqs[i]);
			// Removes the queues built before the failure; the one that failed has already cleaned
			// up after itself.
			og_del_vqs(vdev);
			return err;
		}
	}
	return 0;
}

const virtio_config_ops oguest_config_ops = {
	.get = og_get,
	.set = og_set,
	.get_status = og_get_status,
	.set_status = og_set_status,
	.reset = og_reset,
	.find_vqs = og_find_vqs,
	.del_vqs = og_del_vqs,
	.get_features = og_get_features,
	.finalize_features = og_finalize_features,
};

void add_oguest_device(oguest_device_desc *d, unsigned offset)
{
	auto *ogdev = (oguest_device *)kzalloc(sizeof(oguest_device), GFP_KERNEL);
	if (!ogdev) {
		printk(KERN_EMERG "Cannot allocate oguest dev %u type %u\n", offset, d->type);
		return;
	}
	ogdev->vdev.dev.parent = oguest_root;
	ogdev->vdev.id.device = d->type;
	ogdev->vdev.config = &oguest_config_ops;
	ogdev->desc = d;
	ogdev->num_vq = d->num_vq;
	ogdev->feature_len = d->feature_len;
	ogdev->config_len = d->config_len;
	// Registration may call the operations at once, so the descriptor pointer and the counts are
	// filled in before it.
	if (register_virtio_device(&ogdev->vdev)) {
		printk(KERN_ERR "Failed to register oguest dev %u type %u\n", offset, d->type);
		kfree(ogdev);
	}
}

// Descriptors end to end; one that would run past the page is not read.
void scan_devices(void)
{
	for (unsigned i = 0; i + sizeof(oguest_device_desc) <= OGUEST_DEVICE_PAGE_SIZE;) {
		auto *d = (oguest_device_desc *)((u8 *)oguest_devices + i);
		// A zero type marks the end of the list.
		if (!d->type)
			break;
		unsigned size = desc_size(d);
		if (i + size > OGUEST_DEVICE_PAGE_SIZE) {
			printk(KERN_WARNING "oguest: device at %u runs past the device page\n", i);
			break;
		}
		printk("Device at %i has size %u\n", i, size);
		add_oguest_device(d, i);
		i += size;
	}
}
}  // namespace

extern "C" {
int oguest_devices_init(void);

int oguest_devices_init(void)
{
	// On any other platform there is no device page, and that is not an error.
	if (strcmp(pv_info.name, "oguest") != 0)
		return 0;
	oguest_root = __root_device_register("oguest", nullptr);
	if (IS_ERR(oguest_root))
		panic("Could not register oguest root");
	oguest_devices = ioremap_cache((resource_size_t)max_pfn << PAGE_SHIFT, OGUEST_DEVICE_PAGE_SIZE);
	if (!oguest_devices)
		return -ENOMEM;
	scan_devices();
	return 0;
}
postcore_initcall(oguest_devices_init);
}
