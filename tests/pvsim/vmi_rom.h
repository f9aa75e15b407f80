// A simulated VMI option ROM, written from the ROM interface alone: headers in the option-ROM
// window (host memory at the window's kernel address), the init and get_reloc entries as
// jumps into host code, per-call relocation answers, and entries that record their calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <asm/vmi.h>

class vmi_sim_rom {
public:
	// Physical address of the ROM in the option-ROM window.
	static constexpr unsigned long default_phys = 0xc8000;

	// Headers as a VMI ROM of API 3.2 and ROM version 1.5 has them, PCI and PnP structures
	// included; every call answered "none" until answer() says otherwise.
	explicit vmi_sim_rom(unsigned long phys = default_phys);
	~vmi_sim_rom();
	// False when the host has the window's addresses taken.
	static bool window_mapped();

	vrom_header *header() const { return hdr_; }
	pci_header *pci() const;
	void drop_pnp() { hdr_->pnp_header_offs = 0; }
	void set_init_result(int r) { init_result = r; }

	// The relocation get_reloc gives for a call; a call or jump answer points at the
	// call's recording entry (or at eip when given).
	void answer(int call, uint8_t type, void *eip = nullptr);
	void answer_all_calls();
	// The entry answer() uses for a call, and every call the entries received.
	static void *entry_of(int call);
	struct call_record {
		int call;
		std::vector<uint64_t> args;
	};
	static std::vector<call_record> calls;
	static int init_result;
	static std::map<int, std::pair<uint8_t, void *>> relocs;
	// What the cycle counters and the wall clock read: the real cycles, of which the guest
	// had all but stolen available.
	static uint64_t frequency, counter, stolen, wallclock_ns;

private:
	vrom_header *hdr_;
};
