// Port I/O for the wake-up program's own code, compiled 16-bit into the copy.
#pragma once

#include <quorv/types.h>

static inline u8 rm_inb(u16 port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}

static inline void rm_outb(u8 v, u16 port)
{
	asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}
