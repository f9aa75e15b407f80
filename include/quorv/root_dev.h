// The root device: its number, the options that name it, and mounting it as "/".
#pragma once

#include <quorv/types.h>

extern "C" {
// Kernel form: major in the high 12 bits, minor in the low 20.
extern u32 ROOT_DEV;

// A device number for a name ("8:1", "801", "/dev/sda1", "/dev/nfs", "/dev/ram"), or 0.
u32 name_to_dev_t(const char *name);
void mount_block_root(const char *name, int flags);
void mount_root(void);
int initrd_load(void);
}
