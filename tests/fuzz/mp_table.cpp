// Arbitrary MP floating pointers and configuration tables: the table lies in a block of exactly
// its own length (at least a header), so any read past it is caught; parsing never stops the
// machine, never records more than the tables hold, and a rewrite stays inside the table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"
#include "mp_tables_host.h"

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/acpi.h>
#include <quorv/cpumask.h>

// Input: one byte of switches, 16 bytes of floating pointer, then the table's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 17)
		return 0;
	host_reset();
	host_mp_tables_reset();
	host_mp_tables_one_cpu();
	const uint8_t flags = data[0];
	apic_verbosity = flags & 1 ? APIC_VERBOSE : APIC_QUIET;

	const uint8_t *tdata = data + 17;
	size_t tsize = size - 17;
	std::vector<unsigned char> table(tsize > sizeof(mpc_table) ? tsize : sizeof(mpc_table), 0);
	memcpy(table.data(), tdata, tsize);
	size_t len = table[4] | table[5] << 8;
	if (len > table.size())
		table.resize(len, 0);
	// Let the walk past the checksum be explored: seal the table as a firmware would.
	if ((flags & 2) && len >= 8 && len <= table.size()) {
		table[7] = 0;
		table[7] = (unsigned char)(0 - host_sum8(table.data(), len));
	}

	alignas(16) unsigned char area[64];
	memset(area, 0, sizeof(area));
	mpf_intel *mpf = (mpf_intel *)(area + 16 * ((flags >> 2) & 3));
	memcpy(mpf, data + 1, 16);
	// Host memory is not all readable: a non-zero table address names the block.
	if (mpf->physptr)
		mpf->physptr = (unsigned int)host_phys_of(table.data());
	if (flags & 16) {
		memcpy(mpf->signature, "_MP_", 4);
		mpf->length = 1;
		mpf->specification = (flags & 32) ? 1 : 4;
		mpf->checksum = 0;
		mpf->checksum = (unsigned char)(0 - host_sum8((unsigned char *)mpf, 16));
	}

	if (!smp_scan_config((unsigned long)host_phys_of(area), sizeof(area), 0))
		return 0;
	default_get_smp_config(flags & 64 ? 1 : 0);

	if (mp_irq_entries < 0 || mp_irq_entries >= MAX_IRQ_SOURCES || nr_ioapics < 0 ||
	    nr_ioapics > MAX_IO_APICS || host_early_ioremap().live != 0)
		__builtin_trap();

	if (flags & 128) {
		// The rewrite in place: it may only touch the table's own bytes.
		enable_update_mptable = 1;
		update_mp_table();
		mpc_table *mpc = (mpc_table *)table.data();
		if (mpf->physptr == (unsigned int)host_phys_of(table.data()) && mpc->length > table.size())
			__builtin_trap();
	}
	return 0;
}
