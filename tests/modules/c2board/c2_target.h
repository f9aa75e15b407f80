// A C2 target in software, seen only through the two lines: it samples the data line on each
// rising clock edge while the host drives it, and answers on the line after each edge while
// the host listens. It has a device and a revision id, the flash-programming control register
// and a flash behind the flash data register, with the out-ready and in-busy bits. A silent
// target never raises the data line.
#pragma once

namespace c2sim {

constexpr unsigned char kDeviceId = 0x0F, kRevisionId = 0x02;
constexpr unsigned char kCommandOk = 0x0D, kCommandBad = 0x01;

struct target {
	enum phase { IDLE, INS, LEN, BITS_IN, WAIT, BITS_OUT, STOP };
	static constexpr unsigned kFlash = 1024;

	bool silent = false;
	unsigned char flash[kFlash] = {};
	unsigned char address = 0;
	bool flash_enabled = false;
	unsigned char fpctl_step = 0;  // 0x02 seen: the next 0x01 enables programming

	// The flash engine: the command under way, its parameters, and what waits to be read.
	int command = -1;
	unsigned char params[3] = {};
	int nparams = 0;
	int data_left = 0;  // bytes still to come (a block write)
	unsigned char out[260] = {};
	int out_head = 0, out_count = 0;

	// The frame being clocked.
	phase ph = IDLE;
	int ins = 0, bits = 0, value = 0;
	int clock = 1, host_level = 0, line = 0;

	void reset_flash() { for (unsigned i = 0; i < kFlash; i++) flash[i] = 0xFF; }

	void push(unsigned char b) { out[(out_head + out_count++) % 260] = b; }
	unsigned char pop()
	{
		if (!out_count)
			return 0;
		unsigned char b = out[out_head];
		out_head = (out_head + 1) % 260;
		out_count--;
		return b;
	}
	unsigned char status() const { return out_count ? 0x01 : 0x00; }  // never busy

	// Host side of the lines.
	void dir(int input)
	{
		if (!input) {  // the host takes the line right after START: a new frame
			ph = INS;
			bits = ins = 0;
		}
	}
	void set(int level) { host_level = level ? 1 : 0; }
	int get() const { return silent ? 0 : line; }
	void ck(int level)
	{
		int rising = !clock && level;
		clock = level;
		if (rising)
			edge();
	}

	void edge()
	{
		switch (ph) {
		case INS:
			ins |= host_level << bits;
			if (++bits < 2)
				return;
			bits = value = 0;
			// 3 writes the address, 2 reads it, 1 writes data, 0 reads data.
			ph = ins == 3 ? BITS_IN : ins == 2 ? BITS_OUT : LEN;
			if (ins == 2)
				value = status();  // its bits follow the next edges
			return;
		case LEN:
			if (++bits < 2)
				return;
			bits = value = 0;
			ph = ins == 1 ? BITS_IN : WAIT;
			return;
		case BITS_IN:
			value |= host_level << bits;
			if (++bits < 8)
				return;
			if (ins == 3) {
				address = (unsigned char)value;
				ph = STOP;
			} else {
				write_data((unsigned char)value);
				ph = WAIT;
			}
			return;
		case WAIT:
			line = 1;  // done at once
			if (ins == 1) {
				ph = STOP;
			} else {
				value = read_data();
				bits = 0;
				ph = BITS_OUT;
			}
			return;
		case BITS_OUT:
			if (bits == 8) {  // this edge is STOP
				finish();
				return;
			}
			out_bit();
			return;
		case STOP:
			finish();
			return;
		case IDLE:
			return;
		}
	}

	void out_bit() { line = (value >> bits++) & 1; }
	void finish()
	{
		ph = IDLE;
		line = 0;
	}

	unsigned char read_data()
	{
		switch (address) {
		case 0x00:
			return kDeviceId;
		case 0x01:
			return kRevisionId;
		case 0xB4:
			return pop();
		default:
			return 0;
		}
	}

	void write_data(unsigned char v)
	{
		if (address == 0x02) {
			flash_enabled = fpctl_step == 0x02 && v == 0x01;
			fpctl_step = v;
		} else if (address == 0xB4) {
			flash_byte(v);
		}
	}

	void flash_byte(unsigned char v)
	{
		if (command < 0) {  // a new command
			out_count = 0;
			bool known = v == 0x03 || v == 0x06 || v == 0x07;
			if (!flash_enabled || !known) {
				push(kCommandBad);
				return;
			}
			command = v;
			nparams = 0;
			push(kCommandOk);
			return;
		}
		if (command == 0x03) {  // 0xDE 0xAD 0xA5 confirm the erase
			static const unsigned char confirm[3] = {0xDE, 0xAD, 0xA5};
			if (v != confirm[nparams]) {
				command = -1;
				return;
			}
			if (++nparams == 3) {
				reset_flash();
				push(kCommandOk);
				command = -1;
			}
			return;
		}
		if (nparams < 3) {  // address high, address low, length
			params[nparams++] = v;
			if (nparams < 3)
				return;
			unsigned offset = (unsigned)params[0] << 8 | params[1];
			unsigned n = params[2] ? params[2] : 256;
			push(offset + n <= kFlash ? kCommandOk : kCommandBad);
			if (offset + n > kFlash) {
				command = -1;
				return;
			}
			if (command == 0x06) {
				for (unsigned i = 0; i < n; i++)
					push(flash[offset + i]);
				command = -1;
			} else {
				data_left = (int)n;
			}
			return;
		}
		// A block write's bytes.
		unsigned offset = ((unsigned)params[0] << 8 | params[1]) + (unsigned)params[2] - (unsigned)data_left;
		if (!params[2])
			offset += 256;
		flash[offset] &= v;  // programming only clears bits
		if (--data_left == 0) {
			push(kCommandOk);
			command = -1;
		}
	}
};

}  // namespace c2sim
