// ramfs and rootfs.
#pragma once

extern "C" {
// Registers the rootfs type; 0 or a negative error.
int init_rootfs(void);
}
