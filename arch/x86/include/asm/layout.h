/* The kernel's place in memory and the sizes that C++, the entry assembly and the image's
 * linker script share. Plain macros only: all three read this header. */
#pragma once

/* Physical address p is mapped at virtual __PAGE_OFFSET + p. */
#define __PAGE_OFFSET 0xc0000000
/* Where the image is loaded (16 MB) and so linked at __PAGE_OFFSET above that; the test
 * capture kernel's link sets both places inside the crash area. */
#ifndef LOAD_PHYSICAL_ADDR
#define LOAD_PHYSICAL_ADDR 0x1000000
#endif
/* Where the boot shim runs, with paging off. */
#ifndef BOOT_SHIM_PHYS_ADDR
#define BOOT_SHIM_PHYS_ADDR 0x100000
#endif
/* Every kernel stack, with its thread record at the base. */
#define THREAD_SIZE 8192
