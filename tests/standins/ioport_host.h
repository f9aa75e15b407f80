// A simulated port space for host tests of code that does port I/O. Every access is logged;
// reads are served by a device model registered for the port, else by values queued for
// that port, else by the port's last written value, else all ones (nothing answers).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct host_io_access {
	bool write;
	int port;
	int width;  // 1, 2 or 4 bytes
	uint32_t value;
	bool operator==(const host_io_access &) const = default;
};

using host_io_read_fn = std::function<uint32_t(int port, int width)>;
using host_io_write_fn = std::function<void(int port, int width, uint32_t value)>;

// Forgets the log, the queued values and the device models.
void host_io_reset();
// The accesses since the last reset, oldest first.
std::vector<host_io_access> host_io_log();
// Values the next reads of port return, in order.
void host_io_queue(int port, std::vector<uint32_t> values);
// A device answering for ports [first, first + count).
void host_io_register(int first, int count, host_io_read_fn read, host_io_write_fn write);
