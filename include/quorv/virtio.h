// The virtio bus: transports register virtio devices with their operations, drivers register
// with the device ids and feature bits they understand; the bus binds them, walks the status
// byte and negotiates the features. Buffers pass through virtqueues.
#pragma once

#include <quorv/device.h>
#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {

struct scatterlist;
struct virtio_config_ops;
struct virtio_device;
struct virtqueue_ops;

struct virtqueue {
	list_head list;  // in the device's vqs
	void (*callback)(virtqueue *vq);
	const char *name;
	virtio_device *vdev;
	const virtqueue_ops *vq_ops;
	void *priv;  // the transport's
};

// A queue's operations, for the driver that owns it (which serialises its calls).
struct virtqueue_ops {
	// Posts out read-only then in writable buffers as one chain for the token: the room left
	// (>= 0) or -ENOSPC.
	int (*add_buf)(virtqueue *vq, scatterlist sg[], unsigned int out_num, unsigned int in_num, void *data);
	void (*kick)(virtqueue *vq);
	// The token of the next chain the host gave back, with the bytes it wrote; null for none.
	void *(*get_buf)(virtqueue *vq, unsigned int *len);
	void (*disable_cb)(virtqueue *vq);
	// False when buffers came back meanwhile: the driver polls again.
	bool (*enable_cb)(virtqueue *vq);
};

struct virtio_device_id {
	u32 device;
	u32 vendor;
};
#define VIRTIO_DEV_ANY_ID 0xffffffff

struct virtio_device {
	int index;
	device dev;
	virtio_device_id id;
	const virtio_config_ops *config;
	list_head vqs;
	unsigned long features[1];  // negotiated, bits 0 to 31
	void *priv;
};

inline virtio_device *dev_to_virtio(device *dev) { return container_of(dev, virtio_device, dev); }

struct virtio_driver {
	device_driver driver;
	const virtio_device_id *id_table;  // ends with device 0
	const unsigned int *feature_table;
	unsigned int feature_table_size;
	int (*probe)(virtio_device *dev);
	void (*remove)(virtio_device *dev);
	void (*config_changed)(virtio_device *dev);
};

int register_virtio_device(virtio_device *dev);
void unregister_virtio_device(virtio_device *dev);
int register_virtio_driver(virtio_driver *drv);
void unregister_virtio_driver(virtio_driver *drv);
void virtio_check_driver_offered_feature(const virtio_device *vdev, unsigned int fbit);

extern bus_type virtio_bus;
}
