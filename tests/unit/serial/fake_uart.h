// A 16550-like UART on the simulated port space (or in a fixmap page): the divisor latch
// behind LCR bit 7, the line status read from a script, and the bytes sent kept in order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "ioport_host.h"

struct fake_uart {
	uint8_t regs[8] = {};
	uint8_t dll = 0, dlm = 0;
	std::deque<uint8_t> lsr_script;  // next line-status reads; 0x60 (idle) once empty
	std::string sent;

	bool dlab() const { return regs[3] & 0x80; }
	unsigned divisor() const { return dll | dlm << 8; }

	uint8_t read(int reg)
	{
		if (reg == 5) {
			if (lsr_script.empty())
				return 0x60;
			uint8_t v = lsr_script.front();
			lsr_script.pop_front();
			return v;
		}
		if (dlab() && reg == 0)
			return dll;
		if (dlab() && reg == 1)
			return dlm;
		return regs[reg];
	}

	void write(int reg, uint8_t v)
	{
		if (dlab() && reg == 0)
			dll = v;
		else if (dlab() && reg == 1)
			dlm = v;
		else if (reg == 0)
			sent += (char)v;
		else
			regs[reg] = v;
	}

	// Answers the eight ports from base on.
	void attach(int base)
	{
		host_io_register(base, 8, [this, base](int port, int) { return (uint32_t)read(port - base); },
				 [this, base](int port, int, uint32_t v) { write(port - base, (uint8_t)v); });
	}
};
