// I/O cookies: small values stand for ports (port + 0x10000), large ones are kernel
// addresses of device memory; anything else is reported and never touches hardware.
#include <quorv/export.h>
#include <quorv/iomap.h>

#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

namespace {

constexpr unsigned long PIO_OFFSET = 0x10000UL;
constexpr unsigned long PIO_MASK = 0x0ffffUL;
constexpr unsigned long PIO_RESERVED = 0x40000UL;

// Reports left for the system's lifetime.
int bad_io_reports = 10;

void bad_io_access(unsigned long port, const char *access)
{
	if (bad_io_reports > 0) {
		bad_io_reports--;
		WARN(1, KERN_ERR "Bad IO access at port %#lx (%s)\n", port, access);
	}
}

enum class cookie_kind { mmio, pio, bad };

cookie_kind decode(const volatile void *addr, unsigned long *port)
{
	unsigned long value = (unsigned long)addr;
	*port = value;
	if (value >= PIO_RESERVED)
		return cookie_kind::mmio;
	if (value > PIO_OFFSET) {
		*port = value & PIO_MASK;
		return cookie_kind::pio;
	}
	return cookie_kind::bad;
}

template <typename T>
T mmio_read(const void *addr)
{
	return *(const volatile T *)addr;
}

template <typename T>
void mmio_write(T val, void *addr)
{
	*(volatile T *)addr = val;
}

// Reads through a cookie: the port form, the memory form, all ones when it is invalid.
template <typename T, typename Pio, typename Mmio>
unsigned int io_read(void *addr, const char *access, Pio pio, Mmio mmio)
{
	unsigned long port;
	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		return mmio(addr);
	case cookie_kind::pio:
		return pio((int)port);
	default:
		bad_io_access(port, access);
		return (T)~(T)0;
	}
}

template <typename Pio, typename Mmio>
void io_op(void *addr, const char *access, Pio pio, Mmio mmio)
{
	unsigned long port;
	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		mmio(addr);
		break;
	case cookie_kind::pio:
		pio((int)port);
		break;
	default:
		bad_io_access(port, access);
	}
}

template <typename T>
void mmio_read_rep(const void *addr, void *dst, unsigned long count)
{
	T *d = (T *)dst;
	while (count--)
		*d++ = mmio_read<T>(addr);
}

template <typename T>
void mmio_write_rep(void *addr, const void *src, unsigned long count)
{
	const T *s = (const T *)src;
	while (count--)
		mmio_write<T>(*s++, addr);
}

} // namespace

extern "C" {

unsigned int ioread8(void *addr)
{
	return io_read<u8>(addr, "return inb(port)", [](int p) { return (unsigned)inb(p); },
			   [](void *a) { return (unsigned)mmio_read<u8>(a); });
}
EXPORT_SYMBOL(ioread8);
unsigned int ioread16(void *addr)
{
	return io_read<u16>(addr, "return inw(port)", [](int p) { return (unsigned)inw(p); },
			    [](void *a) { return (unsigned)mmio_read<u16>(a); });
}
EXPORT_SYMBOL(ioread16);
unsigned int ioread16be(void *addr)
{
	return io_read<u16>(addr, "return pio_read16be(port)",
			    [](int p) { return (unsigned)__builtin_bswap16(inw(p)); },
			    [](void *a) { return (unsigned)__builtin_bswap16(mmio_read<u16>(a)); });
}
unsigned int ioread32(void *addr)
{
	return io_read<u32>(addr, "return inl(port)", [](int p) { return (unsigned)inl(p); },
			    [](void *a) { return (unsigned)mmio_read<u32>(a); });
}
EXPORT_SYMBOL(ioread32);
unsigned int ioread32be(void *addr)
{
	return io_read<u32>(addr, "return pio_read32be(port)",
			    [](int p) { return (unsigned)__builtin_bswap32(inl(p)); },
			    [](void *a) { return (unsigned)__builtin_bswap32(mmio_read<u32>(a)); });
}

void iowrite8(u8 val, void *addr)
{
	io_op(addr, "outb(val,port)", [=](int p) { outb(val, p); }, [=](void *a) { mmio_write<u8>(val, a); });
}
EXPORT_SYMBOL(iowrite8);
void iowrite16(u16 val, void *addr)
{
	io_op(addr, "outw(val,port)", [=](int p) { outw(val, p); }, [=](void *a) { mmio_write<u16>(val, a); });
}
EXPORT_SYMBOL(iowrite16);
void iowrite16be(u16 val, void *addr)
{
	u16 swapped = __builtin_bswap16(val);
	io_op(addr, "pio_write16be(val,port)", [=](int p) { outw(swapped, p); },
	      [=](void *a) { mmio_write<u16>(swapped, a); });
}
void iowrite32(u32 val, void *addr)
{
	io_op(addr, "outl(val,port)", [=](int p) { outl(val, p); }, [=](void *a) { mmio_write<u32>(val, a); });
}
EXPORT_SYMBOL(iowrite32);
void iowrite32be(u32 val, void *addr)
{
	u32 swapped = __builtin_bswap32(val);
	io_op(addr, "pio_write32be(val,port)", [=](int p) { outl(swapped, p); },
	      [=](void *a) { mmio_write<u32>(swapped, a); });
}

void ioread8_rep(void *addr, void *dst, unsigned long count)
{
	io_op(addr, "insb(port,dst,count)", [=](int p) { insb(p, dst, count); },
	      [=](void *a) { mmio_read_rep<u8>(a, dst, count); });
}
void ioread16_rep(void *addr, void *dst, unsigned long count)
{
	io_op(addr, "insw(port,dst,count)", [=](int p) { insw(p, dst, count); },
	      [=](void *a) { mmio_read_rep<u16>(a, dst, count); });
}
void ioread32_rep(void *addr, void *dst, unsigned long count)
{
	io_op(addr, "insl(port,dst,count)", [=](int p) { insl(p, dst, count); },
	      [=](void *a) { mmio_read_rep<u32>(a, dst, count); });
}
void iowrite8_rep(void *addr, const void *src, unsigned long count)
{
	io_op(addr, "outsb(port, src, count)", [=](int p) { outsb(p, src, count); },
	      [=](void *a) { mmio_write_rep<u8>(a, src, count); });
}
void iowrite16_rep(void *addr, const void *src, unsigned long count)
{
	io_op(addr, "outsw(port, src, count)", [=](int p) { outsw(p, src, count); },
	      [=](void *a) { mmio_write_rep<u16>(a, src, count); });
}
void iowrite32_rep(void *addr, const void *src, unsigned long count)
{
	io_op(addr, "outsl(port, src,count)", [=](int p) { outsl(p, src, count); },
	      [=](void *a) { mmio_write_rep<u32>(a, src, count); });
}

void *ioport_map(unsigned long port, unsigned int)
{
	if (port > PIO_MASK)
		return nullptr;
	return (void *)(port + PIO_OFFSET);
}

void ioport_unmap(void *) {}

void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen)
{
	resource_size_t start = pci_resource_start(dev, bar);
	resource_size_t len = pci_resource_len(dev, bar);
	unsigned long flags = pci_resource_flags(dev, bar);
	if (!len || !start)
		return nullptr;
	if (maxlen && len > maxlen)
		len = maxlen;
	if (flags & RES_TYPE_IO)
		return ioport_map(start, len);
	if (flags & RES_TYPE_MEM)
		return (flags & RES_CACHEABLE) ? ioremap(start, len) : ioremap_nocache(start, len);
	return nullptr;
}
EXPORT_SYMBOL(pci_iomap);

void pci_iounmap(pci_dev *, void *addr)
{
	unsigned long port;
	switch (decode(addr, &port)) {
	case cookie_kind::mmio:
		iounmap(addr);
		break;
	case cookie_kind::pio:
		break;
	case cookie_kind::bad:
		bad_io_access(port, "");
		break;
	}
}
EXPORT_SYMBOL(pci_iounmap);

void __iowrite32_copy(void *to, const void *from, size_t count)
{
	volatile u32 *dst = (volatile u32 *)to;
	const u32 *src = (const u32 *)from;
	for (size_t i = 0; i < count; i++)
		dst[i] = src[i];
}

void __iowrite64_copy(void *to, const void *from, size_t count)
{
	__iowrite32_copy(to, from, count * 2);
}

int check_signature(const volatile void *io_addr, const unsigned char *signature, int length)
{
	const volatile unsigned char *p = (const volatile unsigned char *)io_addr;
	for (int i = 0; i < length; i++)
		if (p[i] != signature[i])
			return 0;
	return 1;
}

} // extern "C"
