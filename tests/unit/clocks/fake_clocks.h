// A simulated PC clock set for the clock tests: a TSC whose every read (and every port
// access) takes time, PIT channel 2 counting down from what was written to it against that
// time, the gate/output port 0x61, and optionally a tick that advances jiffies.
#pragma once

#include <cstdint>

#include "../time/time_fixture.h"
#include "ioport_host.h"

#include <asm/paravirt.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/list.h>

namespace fake_clocks {

// The clock-source and clock-event layers back to their boot state (nothing registered, no
// watchdog running).
inline void reset_registrations() { time_world_reset(); }

inline int registered_count(list_head *head)
{
	int n = 0;
	for (list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

inline bool is_registered(clocksource *cs)
{
	for (list_head *p = clocksource_list.next; p != &clocksource_list; p = p->next)
		if (p == &cs->list)
			return true;
	return false;
}

inline bool is_registered(clock_event_device *dev)
{
	for (list_head *p = clockevent_devices.next; p != &clockevent_devices; p = p->next)
		if (p == &dev->list)
			return true;
	return false;
}

inline clocksource *first_clocksource()
{
	return list_empty(&clocksource_list) ? nullptr : container_of(clocksource_list.next, clocksource, list);
}

inline clock_event_device *first_clockevent()
{
	return list_empty(&clockevent_devices) ? nullptr
					       : container_of(clockevent_devices.next, clock_event_device, list);
}

struct machine {
	uint64_t tsc_hz = 2000000000;   // the true TSC rate
	uint64_t now = 1000000;         // TSC cycles
	uint64_t tsc_read_cost = 200;   // cycles one TSC read takes
	uint64_t io_cost = 100;         // cycles one port access takes
	uint64_t cycles_per_tick = 0;   // nonzero: jiffies advances every so many cycles
	bool ch2_count_stuck = false;   // channel 2's count reads 0 whatever it holds
	bool ch2_never_fires = false;   // channel 2's output never rises
	// Nonzero: the processor is taken away (its counters run on) during the first
	// stall_cycles of every stall_period cycles, as a busy host takes a virtual one.
	uint64_t stall_period = 0, stall_cycles = 0;

	// Channel 2 state.
	unsigned start_count = 0;
	uint64_t start_time = 0;
	int write_byte = 0, read_byte = 0;
	uint8_t port61 = 0;
	uint64_t next_tick = 0;

	uint64_t pit_counts_since_start() const { return (now - start_time) * 1193182 / tsc_hz; }

	void advance(uint64_t cycles)
	{
		now += cycles;
		if (stall_period && now % stall_period < stall_cycles)
			now += stall_cycles - now % stall_period;
		if (!cycles_per_tick)
			return;
		if (!next_tick)
			next_tick = now + cycles_per_tick;
		while (now >= next_tick) {
			jiffies_64 = jiffies_64 + 1;  // jiffies is its low word
			next_tick += cycles_per_tick;
		}
	}

	unsigned current_count() const
	{
		return (unsigned)((start_count - pit_counts_since_start()) & 0xffff);
	}

	bool output() const
	{
		return !ch2_never_fires && start_count && pit_counts_since_start() >= start_count;
	}
};

inline machine *active;

inline u64 __regparm3 read_tsc()
{
	active->advance(active->tsc_read_cost);
	return active->now;
}

// Installs the machine: the TSC slot of the paravirt table and the three PIT ports.
class scope {
public:
	explicit scope(machine &m) : saved_read_tsc_(pv_cpu_ops.read_tsc)
	{
		active = &m;
		pv_cpu_ops.read_tsc = read_tsc;
		host_io_register(0x42, 2, [](int port, int) -> uint32_t {
			machine &m = *active;
			m.advance(m.io_cost);
			if (port != 0x42 || m.ch2_count_stuck)
				return 0;
			unsigned c = m.current_count();
			return (m.read_byte++ & 1) ? c >> 8 : c & 0xff;
		}, [](int port, int, uint32_t v) {
			machine &m = *active;
			m.advance(m.io_cost);
			if (port == 0x43) {
				m.write_byte = m.read_byte = 0;
				m.start_count = 0;
				return;
			}
			if (m.write_byte++ == 0) {
				m.start_count = v & 0xff;
			} else {
				m.start_count |= (v & 0xff) << 8;
				m.start_time = m.now;
			}
		});
		host_io_register(0x61, 1, [](int, int) -> uint32_t {
			machine &m = *active;
			m.advance(m.io_cost);
			return (m.port61 & 0x03) | (m.output() ? 0x20 : 0);
		}, [](int, int, uint32_t v) {
			active->advance(active->io_cost);
			active->port61 = (uint8_t)v;
		});
	}
	~scope()
	{
		pv_cpu_ops.read_tsc = saved_read_tsc_;
		active = nullptr;
	}

private:
	decltype(pv_cpu_ops.read_tsc) saved_read_tsc_;
};

}  // namespace fake_clocks
