// C2 ports: the two-wire debug and programming interface of small microcontrollers, driven
// in software over a board driver's clock (C2CK) and data (C2D) lines.
#pragma once

#include <quorv/device.h>
#include <quorv/mutex.h>
#include <quorv/sysfs.h>
#include <quorv/types.h>

#define C2PORT_NAME_LEN 32

extern "C" {
struct c2port_device;

// What a board driver supplies: the flash geometry and the line operations.
struct c2port_ops {
	unsigned short block_size;
	unsigned short blocks_num;
	void (*access)(c2port_device *dev, int status);  // connect (1) or release (0) the lines
	void (*c2d_dir)(c2port_device *dev, int dir);    // 0: output, 1: input
	int (*c2d_get)(c2port_device *dev);
	void (*c2d_set)(c2port_device *dev, int status);
	void (*c2ck_set)(c2port_device *dev, int status);
};

struct c2port_device {
	unsigned int access : 1;
	unsigned int flash_access : 1;
	int id;
	char name[C2PORT_NAME_LEN];
	c2port_ops *ops;
	mutex mutex;
	device *dev;
	// Each port's own flash file, sized to its flash (ports of different sizes can coexist).
	bin_attribute flash_data;
	void *private_data;
};

// The port, or an error pointer (never null).
c2port_device *c2port_device_register(const char *name, c2port_ops *ops, void *devdata);
void c2port_device_unregister(c2port_device *dev);
}
