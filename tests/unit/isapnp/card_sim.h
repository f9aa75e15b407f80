// Simulated ISA Plug and Play cards on the simulated port space, written from the card side of
// the protocol: the initiation key, serial isolation (a card driving a 0 while another drives
// a 1 drops out), card select numbers, the resource-data and status registers and each logical
// device's configuration registers. No real card is attached to any test machine.
#pragma once

#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/ioport.h>
#include <quorv/isapnp.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pnp/base.h"
#include "../../../drivers/pnp/isapnp/isapnp.h"

#include <array>
#include <cstdint>
#include <vector>

namespace isapnp_sim {

using bytes = std::vector<uint8_t>;

// Items of a resource-data stream.
inline bytes small(uint8_t name, bytes data)
{
	bytes out{(uint8_t)(name << 3 | data.size())};
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

inline bytes large(uint8_t name, bytes data)
{
	bytes out{name, (uint8_t)data.size(), (uint8_t)(data.size() >> 8)};
	out.insert(out.end(), data.begin(), data.end());
	return out;
}

inline bytes ansi(const char *s) { return large(0x82, bytes(s, s + __builtin_strlen(s))); }
inline bytes end_tag() { return small(0x0f, {0}); }

// A compressed id's four bytes as a card stores them ("QRV" and four digits).
inline bytes eisa(const char *id)
{
	auto l = [&](int i) { return (uint32_t)(id[i] - '@') & 0x1f; };
	auto h = [&](int i) { return (uint32_t)(id[i] <= '9' ? id[i] - '0' : (id[i] | 0x20) - 'a' + 10); };
	uint32_t v = l(0) << 26 | l(1) << 21 | l(2) << 16 | h(3) << 12 | h(4) << 8 | h(5) << 4 | h(6);
	return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}

inline bytes cat(std::vector<bytes> parts)
{
	bytes out;
	for (auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// The card's checksum over its 64 serial bits, as the isolation computes it.
inline uint8_t serial_checksum(const bytes &serial)
{
	uint8_t sum = 0x6a;
	for (int i = 0; i < 64; i++) {
		int bit = serial[i / 8] >> (i % 8) & 1;
		sum = (uint8_t)(((((sum ^ (sum >> 1)) & 1) ^ bit) << 7) | (sum >> 1));
	}
	return sum;
}

// The checksum byte that makes the sum of all the card's data bytes 0.
inline uint8_t sum_fix(const bytes &data)
{
	uint8_t s = 0;
	for (uint8_t b : data)
		s = (uint8_t)(s + b);
	return (uint8_t)-s;
}

struct card {
	bytes serial;  // 9 bytes: vendor id, serial number, checksum
	bytes data;    // the resource data after the serial identifier
	bool never_ready = false;
	enum { WAIT_FOR_KEY, SLEEP, ISOLATION, CONFIG } state = WAIT_FOR_KEY;
	uint8_t csn = 0;
	uint8_t logdev = 0;
	size_t data_pos = 0;
	bool dropped = false;
	std::array<uint8_t, 0x30> card_regs{};
	std::vector<std::array<uint8_t, 256>> devs = std::vector<std::array<uint8_t, 256>>(4);

	card(const char *id, uint32_t number, bytes resource_data) : data(std::move(resource_data))
	{
		serial = eisa(id);
		for (int i = 0; i < 4; i++)
			serial.push_back((uint8_t)(number >> (8 * i)));
		serial.push_back(serial_checksum(serial));
	}

	uint8_t stream(size_t i) const
	{
		if (i < serial.size())
			return serial[i];
		i -= serial.size();
		return i < data.size() ? data[i] : 0xff;
	}
	int bit(int i) const { return serial[i / 8] >> (i % 8) & 1; }
};

class bus {
public:
	std::vector<card> cards;
	int rdp = -1;
	uint8_t address = 0;
	int key_pos = 0;
	int bit_index = 0, phase = 0, current_bit = 0;
	std::vector<std::pair<uint8_t, uint8_t>> writes;  // register, value (to any card)

	void attach()
	{
		host_io_register(0x279, 1, nullptr, [this](int, int, uint32_t v) { address_write((uint8_t)v); });
		host_io_register(0xa79, 1, nullptr, [this](int, int, uint32_t v) { data_write((uint8_t)v); });
		host_io_register(0x203, 0x3ff - 0x203 + 1, [this](int port, int) -> uint32_t { return read(port); }, nullptr);
	}

	card *configured()
	{
		for (card &c : cards)
			if (c.state == card::CONFIG)
				return &c;
		return nullptr;
	}

private:
	static uint8_t key_byte(int i)
	{
		uint8_t code = 0x6a;
		while (i--)
			code = (uint8_t)((code >> 1) | (((code ^ (code >> 1)) & 1) << 7));
		return code;
	}

	void address_write(uint8_t v)
	{
		address = v;
		if (address == 0x01)
			bit_index = phase = 0;
		v == key_byte(key_pos) ? key_pos++ : key_pos = (v == key_byte(0));
		if (key_pos < 32)
			return;
		key_pos = 0;
		for (card &c : cards)
			if (c.state == card::WAIT_FOR_KEY)
				c.state = card::SLEEP;
	}

	void data_write(uint8_t v)
	{
		writes.emplace_back(address, v);
		switch (address) {
		case 0x00:
			rdp = v << 2 | 3;
			return;
		case 0x02:
			for (card &c : cards) {
				if (c.state == card::WAIT_FOR_KEY)
					continue;
				if (v & 0x01)
					for (auto &d : c.devs)
						d[0x30] = 0;
				if (v & 0x04)
					c.csn = 0;
				if (v & 0x02)
					c.state = card::WAIT_FOR_KEY;
			}
			return;
		case 0x03:
			bit_index = phase = 0;
			for (card &c : cards) {
				if (c.state == card::WAIT_FOR_KEY)
					continue;
				c.dropped = false;
				c.data_pos = 0;
				c.state = c.csn != v ? card::SLEEP : v == 0 ? card::ISOLATION : card::CONFIG;
			}
			return;
		case 0x06:
			for (card &c : cards)
				if (c.state == card::ISOLATION && !c.dropped) {
					c.csn = v;
					c.state = card::CONFIG;
				}
			return;
		}
		card *c = configured();
		if (!c)
			return;
		if (address == 0x07)
			c->logdev = v;
		else if (address >= 0x30)
			c->devs[c->logdev % c->devs.size()][address] = v;
		else
			c->card_regs[address] = v;
	}

	uint32_t read(int port)
	{
		if (port != rdp)
			return 0xff;
		if (address == 0x01)
			return isolation_read();
		card *c = configured();
		if (!c)
			return 0xff;
		switch (address) {
		case 0x04:
			return c->stream(c->data_pos++);
		case 0x05:
			return c->never_ready ? 0 : 1;
		case 0x06:
			return c->csn;
		case 0x07:
			return c->logdev;
		}
		if (address >= 0x30)
			return c->devs[c->logdev % c->devs.size()][address];
		return c->card_regs[address];
	}

	uint32_t isolation_read()
	{
		if (phase == 1) {
			phase = 0;
			bit_index++;
			return current_bit ? 0xaa : 0xff;
		}
		phase = 1;
		current_bit = 0;
		if (bit_index >= 72)
			return 0xff;
		for (card &c : cards)
			if (c.state == card::ISOLATION && !c.dropped)
				current_bit |= bit_of(c);
		for (card &c : cards)
			if (c.state == card::ISOLATION && !c.dropped && current_bit && !bit_of(c))
				c.dropped = true;
		return current_bit ? 0x55 : 0xff;
	}

	int bit_of(const card &c) const
	{
		return bit_index < 64 ? c.bit(bit_index) : c.serial[8] >> (bit_index - 64) & 1;
	}
};

// The machine and the protocol as start-up leaves them before the scan (a fresh host, no card
// and no port claimed); false when the bus cannot be registered.
inline bool prepare_scan()
{
	host_reset();
	host_io_reset();
	current->ve_task_info.exec_env = &ve0;
	if (bus_register(&pnp_bus_type))
		return false;
	isapnp_protocol.dev = device{};
	isapnp_disable = 0;
	isapnp_rdp = 0;
	isapnp_reset = 1;
	isapnp_csn_count = 0;
	return true;
}

// Takes down what a scan found: cards, their devices, the protocol and the write-data port.
inline void remove_scan()
{
	pnp_card *card, *tmp;
	list_for_each_entry_safe(card, tmp, &pnp_cards, global_list) {
		pnp_dev *dev, *dtmp;
		list_for_each_entry_safe(dev, dtmp, &card->devices, card_list)
			pnp_remove_card_device(dev);
		pnp_remove_card(card);
	}
	if (isapnp_protocol.protocol_list.next && !list_empty(&isapnp_protocol.protocol_list))
		pnp_unregister_protocol(&isapnp_protocol);
	INIT_LIST_HEAD(&isapnp_protocol.protocol_list);
	// The write-data port stays taken while cards were found.
	if (request_region(ISAPNP_WRITE_DATA, 1, "probe"))
		release_region(ISAPNP_WRITE_DATA, 1);
	release_region(ISAPNP_WRITE_DATA, 1);
	bus_unregister(&pnp_bus_type);
}

}  // namespace isapnp_sim
