// The tribank routines other acquisition drivers call to make one of their subdevices 24
// digital lines of a programmable peripheral interface chip, and the stand-alone driver's
// attach and detach.
#pragma once

#include "../vantrodev.h"

extern "C" {
// The port accessor: direction 1 writes data to the chip's port and gives 0; 0 reads it.
typedef int (*tribank_cb)(int dir, int port, int data, unsigned long arg);

// No accessor: the chip's ports are I/O ports from the base arg.
int subdev_tribank_init(vantro_device *dev, vantro_subdevice *s, tribank_cb cb, unsigned long arg);
int subdev_tribank_init_irq(vantro_device *dev, vantro_subdevice *s, tribank_cb cb, unsigned long arg);
void subdev_tribank_cleanup(vantro_device *dev, vantro_subdevice *s);
// From the owner's interrupt: ports A and B as one sample, then the end-of-scan event.
int subdev_tribank_interrupt(vantro_device *dev, vantro_subdevice *s);

int dev_tribank_attach(vantro_device *dev, vantro_devconfig *it);
int dev_tribank_detach(vantro_device *dev);
}
