// What a virtio transport gives the bus and the drivers: configuration bytes, the status byte,
// feature bits and the queues.
#pragma once

#include <quorv/bitops.h>
#include <quorv/virtio.h>

// Status bits (the device status byte of the virtio standard).
#define VIRTIO_CONFIG_S_ACKNOWLEDGE 1
#define VIRTIO_CONFIG_S_DRIVER 2
#define VIRTIO_CONFIG_S_DRIVER_OK 4
#define VIRTIO_CONFIG_S_FAILED 0x80

// Bits 28 to 31 are the transport's, the rest the device type's.
#define VIRTIO_TRANSPORT_F_START 28
#define VIRTIO_TRANSPORT_F_END 32

extern "C" {

typedef void vq_callback_t(virtqueue *vq);

struct virtio_config_ops {
	void (*get)(virtio_device *vdev, unsigned offset, void *buf, unsigned len);
	void (*set)(virtio_device *vdev, unsigned offset, const void *buf, unsigned len);
	u8 (*get_status)(virtio_device *vdev);
	void (*set_status)(virtio_device *vdev, u8 status);
	void (*reset)(virtio_device *vdev);
	int (*find_vqs)(virtio_device *vdev, unsigned nvqs, virtqueue *vqs[], vq_callback_t *callbacks[],
		const char *names[]);
	void (*del_vqs)(virtio_device *vdev);
	u32 (*get_features)(virtio_device *vdev);
	void (*finalize_features)(virtio_device *vdev);
};

// A feature the bound driver listed and the device offered; a bit the driver never listed is
// its mistake.
inline bool virtio_has_feature(const virtio_device *vdev, unsigned int fbit)
{
	if (fbit < VIRTIO_TRANSPORT_F_START)
		virtio_check_driver_offered_feature(vdev, fbit);
	return test_bit((int)fbit, vdev->features);
}
}
