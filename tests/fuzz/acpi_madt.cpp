// The boot-table walk over any MADT: the input is the table's body after its fixed header.
// Every entry handed to a handler lies inside the table (the table is sized exactly, so a read
// past its end leaves the allocation), and every walk ends, whatever the entry lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acpi_tables_host.h"
#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/tables.h>

namespace {

std::vector<uint8_t> with_header(const char *sig, const uint8_t *body, size_t n)
{
	std::vector<uint8_t> t(36 + n);
	acpi_table_header h = {};
	memcpy(h.signature, sig, 4);
	h.length = (u32)t.size();
	memcpy(t.data(), &h, sizeof(h));
	if (n)
		memcpy(t.data() + 36, body, n);
	return t;
}

int print_entry(acpi_subtable_header *h, const unsigned long end)
{
	if ((unsigned long)h + h->length > end || h->length < 2)
		__builtin_trap();
	// The printer reads the largest entry layout: only entries that long are printed.
	if (h->length >= 17)
		acpi_table_print_madt_entry(h);
	return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 8 || size > 4096)
		return 0;
	host_reset();
	acpi_disabled = 0;
	acpi_ht = 1;
	acpi_apic_instance = 0;
	std::vector<uint8_t> madt = with_header("APIC", data, size);
	std::vector<uint8_t> fadt = with_header("FACP", nullptr, 0);
	std::vector<uint8_t> rsdt(36 + 8);
	u32 pa = (u32)host_phys_of(madt.data());
	memcpy(rsdt.data() + 36, &pa, 4);
	pa = (u32)host_phys_of(fadt.data());
	memcpy(rsdt.data() + 40, &pa, 4);
	acpi_table_header h = {};
	memcpy(h.signature, "RSDT", 4);
	h.length = (u32)rsdt.size();
	memcpy(rsdt.data(), &h, sizeof(h));
	u8 sum = 0;
	for (u8 b : rsdt)
		sum = (u8)(sum + b);
	rsdt[9] = (u8)-sum;
	std::vector<uint8_t> rsdp(36);
	memcpy(rsdp.data(), "RSD PTR ", 8);
	pa = (u32)host_phys_of(rsdt.data());
	memcpy(&rsdp[16], &pa, 4);
	sum = 0;
	for (int i = 0; i < 20; i++)
		sum = (u8)(sum + rsdp[i]);
	rsdp[8] = (u8)-sum;
	host_acpi_tables().rsdp = host_phys_of(rsdp.data());
	if (acpi_table_init())
		return 0;
	for (int type = 0; type < 12; type++)
		acpi_table_parse_madt((acpi_madt_type)type, print_entry, type & 1 ? 3 : 0);
	return 0;
}
