// Host twin of SFI's platform half for programs that test the table layer alone: the CPUS and
// APIC tables are looked up and every entry their length gives is read, but no processor or
// IO-APIC is registered (that needs the machine's APIC windows).
#include <quorv/sfi.h>

namespace {

volatile u64 sink;

int read_entries(sfi_table_header *table, u32 entry_size)
{
	u32 num = sfi_num_entries(table, entry_size);
	const u8 *p = (const u8 *)(table + 1);
	for (u32 i = 0; i < num * entry_size; i++)
		sink = sink + p[i];
	return 0;
}

}  // namespace

extern "C" int sfi_platform_init(void)
{
	sfi_table_parse(SFI_SIG_CPUS, nullptr, nullptr,
			[](sfi_table_header *t) { return read_entries(t, sizeof(sfi_cpu_table_entry)); });
	sfi_table_parse(SFI_SIG_APIC, nullptr, nullptr,
			[](sfi_table_header *t) { return read_entries(t, sizeof(sfi_apic_table_entry)); });
	return 0;
}
