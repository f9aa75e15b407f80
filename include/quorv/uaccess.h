// Access to user memory: range checks and the copy routines. Every copy returns the
// number of bytes it could NOT copy (0 on success).
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define VERIFY_READ 0
#define VERIFY_WRITE 1

extern "C" {
// The alignment mask that picks the copy strategy (0, or 7 on processors that copy long
// words faster when aligned); set by the processor set-up.
extern struct movsl_mask {
	int mask;
} movsl_mask;

// Non-zero when [addr, addr + size) lies wholly in the caller's user address range.
int access_ok(int type, const void __user *addr, unsigned long size);
// A bad range zeroes all of `to`; a fault part-way zeroes the rest of `to`.
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
}
