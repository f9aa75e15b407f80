// A simulated embedded controller on the host's port space: 256 registers behind the read,
// write, burst and query commands, answering at once, with the faults a real one shows: a
// stuck input buffer, silence after the command, the output byte held back until released, and
// queries raised through the SCI status bit.
#pragma once

#include "ioport_host.h"

#include <quorv/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct ec_sim {
	static constexpr int DATA = 0x62, COMMAND = 0x66;
	u8 regs[256] = {};
	std::vector<u8> commands;  // every command byte written
	std::deque<u8> queries;    // values the query command hands out; SCI while any is left
	bool stuck_ibf = false;    // the input buffer never empties
	bool silent = false;       // takes commands, never answers
	std::atomic<bool> hold_obf{false};  // an answer waits until this is cleared
	std::atomic<int> waiting_for_obf{0};  // status reads that found the answer held back
	std::function<void()> on_ready;  // the controller wants attention (its GPE)

	u8 status_bits = 0;
	u8 out = 0;
	u8 cmd = 0;
	int expect = 0;  // data bytes still owed by the host for cmd
	u8 addr = 0;
	bool burst = false;
	std::recursive_mutex m;

	void install()
	{
		host_io_register(DATA, 1, [this](int, int) { return read_data(); },
			[this](int, int, uint32_t v) { write_data((u8)v); });
		host_io_register(COMMAND, 1, [this](int, int) { return read_status(); },
			[this](int, int, uint32_t v) { write_command((u8)v); });
	}

	u8 read_status()
	{
		std::lock_guard<std::recursive_mutex> g(m);
		u8 s = status_bits;
		if (hold_obf && (s & 0x01)) {
			waiting_for_obf++;
			s &= (u8)~0x01;
		}
		if (stuck_ibf)
			s |= 0x02;
		if (burst)
			s |= 0x10;
		if (!queries.empty())
			s |= 0x20;
		return s;
	}

	u8 read_data()
	{
		std::lock_guard<std::recursive_mutex> g(m);
		status_bits &= (u8)~0x01;
		return out;
	}

	void answer(u8 value)
	{
		out = value;
		status_bits |= 0x01;
		ready();
	}

	void ready()
	{
		if (on_ready)
			on_ready();
	}

	void write_command(u8 c)
	{
		std::lock_guard<std::recursive_mutex> g(m);
		commands.push_back(c);
		cmd = c;
		status_bits &= (u8)~0x01;
		if (silent)
			return;
		switch (c) {
		case 0x80:
			expect = 1;
			break;
		case 0x81:
			expect = 2;
			break;
		case 0x82:
			burst = true;
			answer(0x90);
			return;
		case 0x83:
			burst = false;
			break;
		case 0x84: {
			u8 v = 0;
			if (!queries.empty()) {
				v = queries.front();
				queries.pop_front();
			}
			answer(v);
			return;
		}
		default:
			expect = 0;
		}
		ready();
	}

	void write_data(u8 v)
	{
		std::lock_guard<std::recursive_mutex> g(m);
		if (silent || !expect)
			return;
		if (cmd == 0x80) {
			expect = 0;
			answer(regs[v]);
			return;
		}
		if (expect == 2) {
			addr = v;
		} else {
			regs[addr] = v;
		}
		expect--;
		ready();
	}
};
