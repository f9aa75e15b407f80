// A fake configuration space for host tests: functions addressed by (bus, devfn), each with
// 4096 bytes and a mask of writable bits, served as a pci_ops and as the type-1 port pair.
#pragma once

// The C++ library first: the kernel's headers define names its headers use.
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <quorv/pci.h>

struct fake_function {
	uint8_t cfg[4096];
	uint8_t writable[4096];  // bits a write may change
	fake_function()
	{
		memset(cfg, 0, sizeof(cfg));
		memset(writable, 0, sizeof(writable));
	}
	void set32(int where, uint32_t v) { memcpy(cfg + where, &v, 4); }
	void set16(int where, uint16_t v) { memcpy(cfg + where, &v, 2); }
	void set8(int where, uint8_t v) { cfg[where] = v; }
	uint32_t get32(int where) const
	{
		uint32_t v;
		memcpy(&v, cfg + where, 4);
		return v;
	}
	void writable32(int where, uint32_t mask) { memcpy(writable + where, &mask, 4); }
	// A BAR of size bytes (a power of two) with the given low flag bits, placed at base.
	void bar(int where, uint32_t base, uint32_t size, uint32_t flags)
	{
		set32(where, base | flags);
		writable32(where, ~(size - 1));
	}
};

struct fake_access {
	bool write;
	int where;
	int size;
	bool operator==(const fake_access &) const = default;
};

struct fake_config_space {
	std::map<std::pair<int, int>, fake_function> fns;
	std::vector<fake_access> log;

	fake_function &add(int bus, int devfn, uint16_t vendor, uint16_t device, uint32_t class_rev,
		uint8_t hdr_type = 0)
	{
		fake_function &f = fns[{bus, devfn}];
		f.set16(0, vendor);
		f.set16(2, device);
		f.set32(8, class_rev);
		f.set8(0x0e, hdr_type);
		f.writable32(0x04, 0x0000ffff);
		f.writable32(0x0c, 0x0000ffff);
		f.writable32(0x3c, 0x000000ff);
		return f;
	}
	int read(int bus, unsigned int devfn, int where, int size, uint32_t *val)
	{
		log.push_back({false, where, size});
		auto it = fns.find({bus, (int)devfn});
		if (it == fns.end()) {
			*val = size == 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
			return 0;
		}
		uint32_t v = 0;
		memcpy(&v, it->second.cfg + where, size);
		*val = v;
		return 0;
	}
	int write(int bus, unsigned int devfn, int where, int size, uint32_t val)
	{
		log.push_back({true, where, size});
		auto it = fns.find({bus, (int)devfn});
		if (it == fns.end())
			return 0;
		fake_function &f = it->second;
		for (int i = 0; i < size; i++) {
			uint8_t m = f.writable[where + i];
			uint8_t b = (uint8_t)(val >> (8 * i));
			f.cfg[where + i] = (uint8_t)((f.cfg[where + i] & ~m) | (b & m));
		}
		return 0;
	}
};

// The space the pci_ops below serve.
extern fake_config_space *fake_space;
extern const pci_ops fake_pci_ops;
// Removes every scanned bus with its devices and host bridge, then the PCI bus type and class.
void remove_pci_buses();
