// Firmware images for drivers: built into the kernel or copied in by a user-space helper
// through a temporary device of the "firmware" class.
#pragma once

#include <quorv/types.h>

extern "C" {
struct device;
struct module;
struct page;

struct firmware {
	size_t size;
	const u8 *data;  // read-only mapping of the image
	page **pages;    // behind data; none for a built-in image
};

struct builtin_fw {
	const char *name;
	const void *data;
	unsigned long size;
};

// Seconds a request waits for user space (0 or less: no limit).
extern int loading_timeout;

int request_firmware(const firmware **fw, const char *name, device *dev);
int request_firmware_nowait(module *mod, int uevent, const char *name, device *dev, void *context,
	void (*cont)(const firmware *fw, void *context));
void release_firmware(const firmware *fw);
int firmware_class_init(void);
void firmware_class_exit(void);
}
