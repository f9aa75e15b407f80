// The engine's view of the machine from the wake-up copy: port I/O, far reads through FS, and
// the BIOS call. Built 16-bit into the copy only.
#include "rm_io.h"
#include "video_mode.h"

extern "C" void intcall(u8 intno, const biosregs *in, biosregs *out);

namespace {

void rm_outw(u16 v, u16 port)
{
	asm volatile("outw %0, %1" : : "a"(v), "Nd"(port));
}

u8 rm_peek8(u16 seg, u16 off)
{
	u8 v;
	asm volatile("movw %w1, %%fs; movb %%fs:(%k2), %0" : "=q"(v) : "r"(seg), "r"((u32)off) : "memory");
	return v;
}

u16 rm_peek16(u16 seg, u16 off)
{
	u16 v;
	asm volatile("movw %w1, %%fs; movw %%fs:(%k2), %0" : "=r"(v) : "r"(seg), "r"((u32)off) : "memory");
	return v;
}

u16 rm_segment(void)
{
	u16 seg;
	asm("movw %%cs, %0" : "=r"(seg));
	return seg;
}

video_state state;

}  // namespace

extern "C" {

// The compiler may call these for plain copies and clears; nothing else is linked in.
void *memset(void *dst, int c, unsigned long n)
{
	auto *p = (u8 *)dst;
	while (n--)
		*p++ = (u8)c;
	return dst;
}

void *memcpy(void *dst, const void *src, unsigned long n)
{
	auto *d = (u8 *)dst;
	auto *s = (const u8 *)src;
	while (n--)
		*d++ = *s++;
	return dst;
}

void wakeup_video_mode(u32 mode)
{
	video_io io = {intcall, rm_inb, rm_outb, rm_outw, rm_peek8, rm_peek16, rm_segment()};
	video_init(&state, &io);
	video_probe_cards(&state, false);
	video_set_mode(&state, (u16)mode);
}

}  // extern "C"
