// I/O cookies: one pointer-sized value for a device register in port or memory space,
// decoded by the accessors on every call.
#pragma once

#include <quorv/types.h>

extern "C" {
struct device;

unsigned int ioread8(void *addr);
unsigned int ioread16(void *addr);
unsigned int ioread16be(void *addr);
unsigned int ioread32(void *addr);
unsigned int ioread32be(void *addr);
void iowrite8(u8 val, void *addr);
void iowrite16(u16 val, void *addr);
void iowrite16be(u16 val, void *addr);
void iowrite32(u32 val, void *addr);
void iowrite32be(u32 val, void *addr);

void ioread8_rep(void *addr, void *dst, unsigned long count);
void ioread16_rep(void *addr, void *dst, unsigned long count);
void ioread32_rep(void *addr, void *dst, unsigned long count);
void iowrite8_rep(void *addr, const void *src, unsigned long count);
void iowrite16_rep(void *addr, const void *src, unsigned long count);
void iowrite32_rep(void *addr, const void *src, unsigned long count);

// The cookie of a port (null past 0xffff); unmapping it needs nothing.
void *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void *addr);

void __iowrite32_copy(void *to, const void *from, size_t count);
void __iowrite64_copy(void *to, const void *from, size_t count);
// 1 when the length bytes of device memory at io_addr equal signature.
int check_signature(const volatile void *io_addr, const unsigned char *signature, int length);

// Managed port cookies.
void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(device *dev, void *addr);
}
