// The virtio bus: devices from transports, drivers by device id, the status byte walked
// through acknowledge, driver and driver-ready, the 32 feature bits negotiated at binding.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>

namespace {

// Indexes are never reused.
unsigned int dev_index;

// Works only for a driver embedded in a virtio_driver, which holds for those that came in through
// register_virtio_driver.
virtio_driver *drv_to_virtio(device_driver *drv) { return container_of(drv, virtio_driver, driver); }

ssize_t device_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%hu", (unsigned short)dev_to_virtio(d)->id.device);
}

ssize_t vendor_show(device *d, device_attribute *, char *buf)
{
	return sprintf(buf, "%hu", (unsigned short)dev_to_virtio(d)->id.vendor);
}

ssize_t status_show(device *d, device_attribute *, char *buf)
{
	virtio_device *dev = dev_to_virtio(d);
	return sprintf(buf, "0x%08x", dev->config->get_status(dev));
}

ssize_t modalias_show(device *d, device_attribute *, char *buf)
{
	virtio_device *dev = dev_to_virtio(d);
	// Device 1 with vendor 2 gives virtio:d00000001v00000002. virtio_uevent builds the same
	// string, and the two formats have to stay alike for module loading to see one alias.
	return sprintf(buf, "virtio:d%08Xv%08X\n", dev->id.device, dev->id.vendor);
}

// Prints the negotiated set, not the device's offer, with bit 0 leftmost: bits 0 and 5 alone give
// 100001 followed by 26 zeros. The returned 33 counts the newline but not the terminator.
ssize_t features_show(device *d, device_attribute *, char *buf)
{
	virtio_device *dev = dev_to_virtio(d);
	ssize_t len = 0;
	for (int i = 0; i < 32; i++)
		buf[len++] = test_bit(i, dev->features) ? '1' : '0';
	buf[len++] = '\n';
	buf[len] = '\0';
	return len;
}

device_attribute virtio_dev_attrs[] = {
	__ATTR(device, 0444, device_show, nullptr),
	__ATTR(vendor, 0444, vendor_show, nullptr),
	__ATTR(status, 0444, status_show, nullptr),
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR(features, 0444, features_show, nullptr),
	__ATTR_NULL,
};

bool virtio_id_match(const virtio_device *dev, const virtio_device_id *id)
{
	if (id->device != dev->id.device && id->device != VIRTIO_DEV_ANY_ID)
		return false;
	return id->vendor == VIRTIO_DEV_ANY_ID || id->vendor == dev->id.vendor;
}

// An entry with device id 0 ends the table, and a driver without a table matches nothing.
int virtio_dev_match(device *d, device_driver *drv)
{
	virtio_device *dev = dev_to_virtio(d);
	for (const virtio_device_id *ids = drv_to_virtio(drv)->id_table; ids && ids->device; ids++)
		if (virtio_id_match(dev, ids))
			return 1;
	return 0;
}

int virtio_uevent(device *d, kobj_uevent_env *env)
{
	virtio_device *dev = dev_to_virtio(d);
	return add_uevent_var(env, "MODALIAS=virtio:d%08Xv%08X", dev->id.device, dev->id.vendor);
}

// Bits are only added here, since the old status is read back and ORed in: acknowledge 1, driver 2
// and driver-ready 4 make the status read 1, 3, then 7. Going back takes a reset.
void add_status(virtio_device *dev, unsigned int status)
{
	dev->config->set_status(dev, (u8)(dev->config->get_status(dev) | status));
}

int virtio_dev_probe(device *d)
{
	virtio_device *dev = dev_to_virtio(d);
	virtio_driver *drv = drv_to_virtio(dev->dev.driver);
	add_status(dev, VIRTIO_CONFIG_S_DRIVER);

	u32 device_features = dev->config->get_features(dev);
	// Bits left by an earlier driver must go first. The loop then builds an intersection: a device
	// offering bits 0 and 5 and a driver listing 5 and 7 settle on bit 5 alone.
	dev->features[0] = 0;
	for (unsigned int i = 0; i < drv->feature_table_size; i++) {
		unsigned int f = drv->feature_table[i];
		BUG_ON(f >= 32);
		if (device_features & (1u << f))
			__set_bit((int)f, dev->features);
	}
	// Transport bits are taken from the offer without consulting the driver's table;
	// vring_transport_features exists to drop those the ring code does not handle.
	for (unsigned int i = VIRTIO_TRANSPORT_F_START; i < VIRTIO_TRANSPORT_F_END; i++)
		if (device_features & (1u << i))
			__set_bit((int)i, dev->features);
	dev->config->finalize_features(dev);

	// The feature set has to be final by now: a queue created in the driver's probe reads the
	// indirect bit once, in vring_new_virtqueue.
	int err = drv->probe(dev);
	add_status(dev, err ? VIRTIO_CONFIG_S_FAILED : VIRTIO_CONFIG_S_DRIVER_OK);
	return err;
}

int virtio_dev_remove(device *d)
{
	virtio_device *dev = dev_to_virtio(d);
	virtio_driver *drv = drv_to_virtio(dev->dev.driver);
	drv->remove(dev);
	// The driver resets the device; one that did not is reset here so that it starts over.
	if (WARN_ON(dev->config->get_status(dev)))
		dev->config->reset(dev);
	// Leaves the status as register_virtio_device did, seen but without a driver, so that a later
	// probe can start from there.
	add_status(dev, VIRTIO_CONFIG_S_ACKNOWLEDGE);
	return 0;
}

}  // namespace

extern "C" {

bus_type virtio_bus = {
	.name = "virtio",
	.bus_attrs = nullptr,
	.dev_attrs = virtio_dev_attrs,
	.drv_attrs = nullptr,
	.match = virtio_dev_match,
	.uevent = virtio_uevent,
	.probe = virtio_dev_probe,
	.remove = virtio_dev_remove,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

// A bit missing from the driver's table ends in BUG(). The device must already have a driver when
// this is called.
void virtio_check_driver_offered_feature(const virtio_device *vdev, unsigned int fbit)
{
	virtio_driver *drv = drv_to_virtio(vdev->dev.driver);
	for (unsigned int i = 0; i < drv->feature_table_size; i++)
		if (drv->feature_table[i] == fbit)
			return;
	BUG();
}
EXPORT_SYMBOL(virtio_check_driver_offered_feature);

int register_virtio_driver(virtio_driver *driver)
{
	BUG_ON(driver->feature_table_size && !driver->feature_table);
	driver->driver.bus = &virtio_bus;
	return driver_register(&driver->driver);
}
EXPORT_SYMBOL(register_virtio_driver);

void unregister_virtio_driver(virtio_driver *driver) { driver_unregister(&driver->driver); }
EXPORT_SYMBOL(unregister_virtio_driver);

int register_virtio_device(virtio_device *dev)
{
	dev->dev.bus = &virtio_bus;
	// The counter moves on even if device_register fails below, so the number is used up either
	// way.
	dev->index = (int)dev_index++;
	dev_set_name(&dev->dev, "virtio%u", (unsigned int)dev->index);
	// Start from a device that knows nothing of us, then say we saw it.
	dev->config->reset(dev);
	add_status(dev, VIRTIO_CONFIG_S_ACKNOWLEDGE);
	// Must precede device_register, which can probe a matching driver at once; vring_new_virtqueue
	// appends the queues made there to this list.
	INIT_LIST_HEAD(&dev->vqs);
	int err = device_register(&dev->dev);
	if (err)
		add_status(dev, VIRTIO_CONFIG_S_FAILED);
	return err;
}
EXPORT_SYMBOL(register_virtio_device);

void unregister_virtio_device(virtio_device *dev) { device_unregister(&dev->dev); }
EXPORT_SYMBOL(unregister_virtio_device);

static int virtio_init(void)
{
	if (bus_register(&virtio_bus))
		panic("virtio bus registration failed");
	return 0;
}
core_initcall(virtio_init);

}  // extern "C"
