// Host port I/O: the accesses go to a simulated port space (see ioport_host.h).
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/io.h>

namespace {
struct io_device {
	int first, count;
	host_io_read_fn read;
	host_io_write_fn write;
};

// Recursive because a device model's callback runs with the lock held and may itself do port I/O
// or queue values.
std::recursive_mutex io_lock;
std::vector<host_io_access> io_log;
std::map<int, std::deque<uint32_t>> queued;
std::map<int, uint32_t> last_written;
std::vector<io_device> devices;

// Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined; width 1
// gives 0xff and width 2 gives 0xffff.
uint32_t width_mask(int width) { return width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1; }

void check_port(int port, int width)
{
	// The last byte touched must fit too: at port IO_SPACE_LIMIT a one-byte access passes and a
	// two-byte one aborts.
	if (port < 0 || port + width - 1 > IO_SPACE_LIMIT) {
		fprintf(stderr, "port access outside the I/O space: %#x\n", port);
		abort();
	}
}

const io_device *device_for(int port)
{
	// Where ranges overlap, the model registered first wins. Only the access's starting port is
	// compared, so a wide access that begins below a range is not given to it.
	for (const io_device &d : devices) {
		if (port >= d.first && port < d.first + d.count)
			return &d;
	}
	return nullptr;
}

uint32_t port_read(int port, int width)
{
	std::lock_guard<std::recursive_mutex> g(io_lock);
	check_port(port, width);
	uint32_t v;
	// A model registered without a read function falls through to the queued and last written
	// values.
	if (const io_device *d = device_for(port); d && d->read) {
		v = d->read(port, width);
	} else if (auto q = queued.find(port); q != queued.end() && !q->second.empty()) {
		// One read uses up one queued entry whatever its width: with 0x1234 queued, inb returns
		// 0x34 and the rest is gone.
		v = q->second.front();
		q->second.pop_front();
	} else if (auto w = last_written.find(port); w != last_written.end()) {
		v = w->second;
	} else {
		v = 0xffffffffu;
	}
	v &= width_mask(width);
	// Logged once the value is known, so port accesses made inside the model's read function
	// appear before this one; for writes the order is the reverse.
	io_log.push_back({false, port, width, v});
	return v;
}

void port_write(int port, int width, uint32_t v)
{
	std::lock_guard<std::recursive_mutex> g(io_lock);
	check_port(port, width);
	v &= width_mask(width);
	io_log.push_back({true, port, width, v});
	// A write that a model takes is not remembered as the port's last value.
	if (const io_device *d = device_for(port); d && d->write)
		d->write(port, width, v);
	else
		last_written[port] = v;
}
}

void host_io_reset()
{
	std::lock_guard<std::recursive_mutex> g(io_lock);
	io_log.clear();
	queued.clear();
	last_written.clear();
	devices.clear();
}

std::vector<host_io_access> host_io_log()
{
	std::lock_guard<std::recursive_mutex> g(io_lock);
	return io_log;
}

void host_io_queue(int port, std::vector<uint32_t> values)
{
	std::lock_guard<std::recursive_mutex> g(io_lock);
	for (uint32_t v : values)
		queued[port].push_back(v);
}

void host_io_register(int first, int count, host_io_read_fn read, host_io_write_fn write)
{
	std::lock_guard<std::recursive_mutex> g(io_lock);
	// The vector may move its elements as it grows, so a model's callback must not register
	// another device while it runs.
	devices.push_back({first, count, std::move(read), std::move(write)});
}

extern "C" {
void outb(u8 value, int port) { port_write(port, 1, value); }
void outw(u16 value, int port) { port_write(port, 2, value); }
void outl(u32 value, int port) { port_write(port, 4, value); }
u8 inb(int port) { return (u8)port_read(port, 1); }
u16 inw(int port) { return (u16)port_read(port, 2); }
u32 inl(int port) { return port_read(port, 4); }

void insb(int port, void *addr, unsigned long count)
{
	// Each item is a separate inb from the same port, so it is logged and takes the next queued
	// value; a count of 0 touches nothing.
	for (u8 *p = (u8 *)addr; count--; p++)
		*p = inb(port);
}
void insw(int port, void *addr, unsigned long count)
{
	for (u16 *p = (u16 *)addr; count--; p++)
		*p = inw(port);
}
void insl(int port, void *addr, unsigned long count)
{
	for (u32 *p = (u32 *)addr; count--; p++)
		*p = inl(port);
}
void outsb(int port, const void *addr, unsigned long count)
{
	for (const u8 *p = (const u8 *)addr; count--; p++)
		outb(*p, port);
}
void outsw(int port, const void *addr, unsigned long count)
{
	for (const u16 *p = (const u16 *)addr; count--; p++)
		outw(*p, port);
}
void outsl(int port, const void *addr, unsigned long count)
{
	for (const u32 *p = (const u32 *)addr; count--; p++)
		outl(*p, port);
}
}

namespace {
HOST_RESET_HOOK(host_io_reset);
}
