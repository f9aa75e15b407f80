// Port I/O: single values, the slowed-down _p forms and the string forms. The image executes
// the instructions in line; the host test build links functions that serve a simulated port
// space (tests/unit/support/ioport_host.cpp).
#pragma once

#include <asm/paravirt.h>
#include <quorv/types.h>

#define IO_SPACE_LIMIT 0xffff

#ifdef QUORV_IMAGE
inline void outb(u8 value, int port) { __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port)); }
inline void outw(u16 value, int port) { __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port)); }
inline void outl(u32 value, int port) { __asm__ __volatile__("outl %0, %w1" : : "a"(value), "Nd"(port)); }

inline u8 inb(int port)
{
	u8 v;
	__asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(port));
	return v;
}
inline u16 inw(int port)
{
	u16 v;
	__asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "Nd"(port));
	return v;
}
inline u32 inl(int port)
{
	u32 v;
	__asm__ __volatile__("inl %w1, %0" : "=a"(v) : "Nd"(port));
	return v;
}

inline void insb(int port, void *addr, unsigned long count)
{
	__asm__ __volatile__("rep; insb" : "+D"(addr), "+c"(count) : "d"(port) : "memory");
}
inline void insw(int port, void *addr, unsigned long count)
{
	__asm__ __volatile__("rep; insw" : "+D"(addr), "+c"(count) : "d"(port) : "memory");
}
inline void insl(int port, void *addr, unsigned long count)
{
	__asm__ __volatile__("rep; insl" : "+D"(addr), "+c"(count) : "d"(port) : "memory");
}
inline void outsb(int port, const void *addr, unsigned long count)
{
	__asm__ __volatile__("rep; outsb" : "+S"(addr), "+c"(count) : "d"(port) : "memory");
}
inline void outsw(int port, const void *addr, unsigned long count)
{
	__asm__ __volatile__("rep; outsw" : "+S"(addr), "+c"(count) : "d"(port) : "memory");
}
inline void outsl(int port, const void *addr, unsigned long count)
{
	__asm__ __volatile__("rep; outsl" : "+S"(addr), "+c"(count) : "d"(port) : "memory");
}
#else
extern "C" {
void outb(u8 value, int port);
void outw(u16 value, int port);
void outl(u32 value, int port);
u8 inb(int port);
u16 inw(int port);
u32 inl(int port);
void insb(int port, void *addr, unsigned long count);
void insw(int port, void *addr, unsigned long count);
void insl(int port, void *addr, unsigned long count);
void outsb(int port, const void *addr, unsigned long count);
void outsw(int port, const void *addr, unsigned long count);
void outsl(int port, const void *addr, unsigned long count);
}
#endif

// The _p forms give a slow device time to settle after the access.
inline void outb_p(u8 value, int port) { outb(value, port); slow_down_io(); }
inline void outw_p(u16 value, int port) { outw(value, port); slow_down_io(); }
inline void outl_p(u32 value, int port) { outl(value, port); slow_down_io(); }
inline u8 inb_p(int port)
{
	u8 v = inb(port);
	slow_down_io();
	return v;
}
inline u16 inw_p(int port)
{
	u16 v = inw(port);
	slow_down_io();
	return v;
}
inline u32 inl_p(int port)
{
	u32 v = inl(port);
	slow_down_io();
	return v;
}

// Mappings of physical ranges that the direct mapping does not cover (or must not reach
// with the cache on): ioremap in the vmalloc area, the early forms in fixed slots.
extern "C" {
void *ioremap_nocache(resource_size_t phys_addr, unsigned long size);
void *ioremap_cache(resource_size_t phys_addr, unsigned long size);
void *ioremap_wc(resource_size_t phys_addr, unsigned long size);
void *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
void iounmap(volatile void *addr);
int ioremap_change_attr(unsigned long vaddr, unsigned long size, unsigned long prot_val);
void *xlate_dev_mem_ptr(unsigned long phys);
void unxlate_dev_mem_ptr(unsigned long phys, void *addr);

void early_ioremap_init(void);
void early_ioremap_reset(void);
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void early_iounmap(void *addr, unsigned long size);
int check_early_ioremap_leak(void);
extern int early_ioremap_debug;
}

inline void *ioremap(resource_size_t offset, unsigned long size) { return ioremap_nocache(offset, size); }
