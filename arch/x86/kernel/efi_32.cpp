// Calls into the firmware before it has been moved to the kernel's addresses: paging goes off
// for the call, so the first gigabyte of physical memory is mapped one to one around it, and
// the GDT register holds a physical address the firmware's code can use.
#include <asm/desc.h>
#include <asm/efi.h>
#include <asm/irqflags.h>
#include <asm/layout.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable_types.h>

extern "C" pgd_t swapper_pg_dir[];

namespace {

unsigned long efi_rt_eflags;
pgd_t efi_bak_pg_dir_pointer;

void load_cpu0_gdt(unsigned long base)
{
	desc_ptr gdt_descr = {GDT_ENTRIES * 8 - 1, base};
	load_gdt(&gdt_descr);
}

}  // namespace

extern "C" {

void efi_call_phys_prelog(void)
{
	local_irq_save(efi_rt_eflags);
	efi_bak_pg_dir_pointer = swapper_pg_dir[0];
	swapper_pg_dir[0] = swapper_pg_dir[3];
	// A top-level entry is taken only when CR3 is loaded.
	write_cr3(read_cr3());
	load_cpu0_gdt(__pa(get_cpu_gdt_table(0)));
}

void efi_call_phys_epilog(void)
{
	load_cpu0_gdt((unsigned long)get_cpu_gdt_table(0));
	swapper_pg_dir[0] = efi_bak_pg_dir_pointer;
	write_cr3(read_cr3());
	local_irq_restore(efi_rt_eflags);
}

efi_status_t phys_efi_get_time(efi_time_t *tm, efi_time_cap_t *tc)
{
	efi_call_phys_prelog();
	efi_status_t status = efi_call_phys(efi_phys.get_time, __pa(tm), __pa(tc));
	efi_call_phys_epilog();
	return status;
}

efi_status_t phys_efi_set_virtual_address_map(unsigned long memory_map_size, unsigned long descriptor_size,
					      u32 descriptor_version, efi_memory_desc_t *virtual_map)
{
	efi_call_phys_prelog();
	efi_status_t status = efi_call_phys(efi_phys.set_virtual_address_map, memory_map_size, descriptor_size,
					    descriptor_version, virtual_map);
	efi_call_phys_epilog();
	return status;
}
}
