// The PC's 8237A DMA controller pair as a system device, reprogrammed on resume.
#pragma once

extern "C" {
struct sys_device;
struct sysdev_class;

extern sysdev_class i8237_sysdev_class;
extern sys_device device_i8237A;
int i8237A_init_sysfs(void);
}
