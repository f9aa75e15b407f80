// The MP-table parser's state back to before the boot read any table, and the byte sum its
// checksums use: shared by the parser's unit tests and its fuzz target.
#pragma once

#include <cstddef>
#include <cstring>

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/acpi.h>
#include <quorv/cpumask.h>
#include <quorv/pci_x86.h>

inline void host_mp_tables_reset()
{
	memset(mp_irqs, 0, sizeof(mp_irqs));
	mp_irq_entries = 0;
	memset(mp_ioapics, 0, sizeof(mp_ioapics));
	nr_ioapics = 0;
	memset(mp_bus_not_pci, 0, sizeof(mp_bus_not_pci));
	mpf_found = nullptr;
	smp_found_config = 0;
	pic_mode = 0;
	enable_update_mptable = 0;
	alloc_mptable = 0;
	pci_routeirq = false;
	mpc_new_length = 4096;
	mpc_new_phys = 0;
	memset(irq_used, 0, sizeof(irq_used));
	memset(m_spare, 0, sizeof(m_spare));
	acpi_lapic = 0;
	acpi_ioapic = 0;
}

// One CPU, possible, present and online.
inline void host_mp_tables_one_cpu()
{
	nr_cpu_ids = NR_CPUS;
	init_cpu_possible(cpumask_of(0));
	init_cpu_present(cpumask_of(0));
	init_cpu_online(cpumask_of(0));
}

inline unsigned char host_sum8(const unsigned char *p, size_t n)
{
	unsigned char s = 0;
	while (n--)
		s += *p++;
	return s;
}
