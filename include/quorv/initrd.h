// The initial RAM disk the boot loader handed over: where it lies in the direct mapping.
#pragma once

extern "C" {
extern unsigned long initrd_start;
extern unsigned long initrd_end;
// Set when the loader placed the initrd below the kernel's own memory on purpose.
extern int initrd_below_start_ok;
}
