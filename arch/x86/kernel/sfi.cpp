// SFI's processor and IO-APIC tables: the local APICs of the CPUS table and the IO-APICs of
// the APIC table, numbered one after another from GSI 0.
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/sfi.h>

namespace {

unsigned long sfi_lapic_addr = APIC_DEFAULT_PHYS_BASE;

// Maps the local APIC page before the boot CPU's ID is read, because that read goes through the
// mapping. An ID found earlier is kept: only -1U, meaning not yet known, is replaced.
void mp_sfi_register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	set_fixmap_nocache(FIX_APIC_BASE, address);
	if (boot_cpu_physical_apicid == -1U)
		boot_cpu_physical_apicid = read_apic_id();
	printk(KERN_INFO "SFI: Boot CPU = %d\n", boot_cpu_physical_apicid);
}

void mp_sfi_register_lapic(u8 id)
{
	printk(KERN_INFO "SFI: registering lapic[%d]\n", id);
	// The version comes from the APIC of the CPU running this code, so each CPU in the table is
	// registered with the boot CPU's version.
	generic_processor_info(id, (int)GET_APIC_VERSION(apic_read(APIC_LVR)));
}

int sfi_parse_cpus(sfi_table_header *table)
{
	u32 num = sfi_num_entries(table, sizeof(sfi_cpu_table_entry));
	auto *pentry = (sfi_cpu_table_entry *)(table + 1);
	for (u32 i = 0; i < num; i++)
		mp_sfi_register_lapic((u8)pentry[i].apic_id);
	smp_found_config = 1;
	return 0;
}

int sfi_parse_ioapic(sfi_table_header *table)
{
	u32 num = sfi_num_entries(table, sizeof(sfi_apic_table_entry));
	auto *pentry = (sfi_apic_table_entry *)(table + 1);
	u32 gsi_base = 0;
	for (u32 i = 0; i < num; i++) {
		// The count before registration is the index a newly accepted IO-APIC gets. If the count
		// doesn't grow, gsi_base stays put for the next entry. With a highest redirection entry of
		// 23, the base moves from 0 to 24.
		int before = nr_ioapics;
		mp_register_ioapic((int)i, (u32)pentry[i].phys_addr, gsi_base);
		if (nr_ioapics > before)
			gsi_base += (u32)io_apic_get_redir_entries(before) + 1;
	}
	WARN_ONCE(pic_mode, KERN_WARNING "SFI: pic_mod shouldn't be 1 when IOAPIC table is present\n");
	pic_mode = 0;
	return 0;
}

}  // namespace

// The address step must come first: sfi_parse_cpus reads the APIC version register for each CPU.
extern "C" int sfi_platform_init(void)
{
	mp_sfi_register_lapic_address(sfi_lapic_addr);
	sfi_table_parse(SFI_SIG_CPUS, nullptr, nullptr, sfi_parse_cpus);
	sfi_table_parse(SFI_SIG_APIC, nullptr, nullptr, sfi_parse_ioapic);
	return 0;
}
