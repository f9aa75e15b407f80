// The initial RAM disk the boot loader handed over, and unpacking cpio archives into the
// root file system.
#pragma once

#include <quorv/types.h>

extern "C" {
extern unsigned long initrd_start;
extern unsigned long initrd_end;
// Set when the loader placed the initrd below the kernel's own memory on purpose.
extern int initrd_below_start_ok;
// The "real-root-dev" tunable: the root device a RAM-disk start-up would switch to.
extern int real_root_dev;
// "retain_initrd": keep the initrd's pages after unpacking.
extern int do_retain_initrd;

// The rootfs initcall: the built-in archive, then the loader's initrd.
int populate_rootfs(void);
// Unpacks a stream of (possibly compressed, concatenated, padded) "newc" archives; NULL on
// success, else the first error's text.
const char *unpack_to_rootfs(char *buf, unsigned len);
// The decompressors' output and error callbacks.
int flush_buffer(void *buf, unsigned int len);
void error(char *x);
}
