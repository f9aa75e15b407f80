// The firmware's runtime services: the wall clock read and set through them, the switch of
// the firmware to the kernel's virtual addresses, and the calls made afterwards.
#include <asm/cacheflush.h>
#include <asm/efi.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <quorv/bug.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/time.h>

namespace {

efi_runtime_services_t *runtime() { return (efi_runtime_services_t *)(unsigned long)efi.systab->runtime; }

template <typename F>
F *service(u32 addr)
{
	return (F *)(unsigned long)addr;
}


// Where the kernel reaches a runtime range: the direct mapping when all of it lies there,
// else a cached mapping of its own. 0 when it cannot be mapped.
unsigned long map_runtime_range(const efi_memory_desc_t *md)
{
	u64 end = md->phys_addr + (md->num_pages << EFI_PAGE_SHIFT);
	if (PFN_UP(end) <= max_low_pfn_mapped)
		return (unsigned long)__va((unsigned long)md->phys_addr);
	void *va = ioremap_cache((resource_size_t)md->phys_addr, (unsigned long)(md->num_pages << EFI_PAGE_SHIFT));
	if (!va)
		printk(KERN_ERR "EFI: ioremap of 0x%llX failed!\n", md->phys_addr);
	return (unsigned long)va;
}

void map_runtime_ranges()
{
	efi.systab = nullptr;
	for (int i = 0; i < memmap.nr_map; i++) {
		efi_memory_desc_t *md = efi_memmap_desc(i);
		if (!(md->attribute & EFI_MEMORY_RUNTIME))
			continue;
		unsigned long va = map_runtime_range(md);
		if (!va)
			continue;
		md->virt_addr = va;
		if (!(md->attribute & EFI_MEMORY_WB))
			set_memory_uc(va, (int)md->num_pages);
		if (md->phys_addr <= efi_phys.systab &&
		    efi_phys.systab - md->phys_addr < (md->num_pages << EFI_PAGE_SHIFT))
			efi.systab = (efi_system_table_t *)(va + (efi_phys.systab - (unsigned long)md->phys_addr));
	}
}

void runtime_code_set_x()
{
	for (int i = 0; i < memmap.nr_map; i++) {
		const efi_memory_desc_t *md = efi_memmap_desc(i);
		if (md->type == EFI_RUNTIME_SERVICES_CODE && md->virt_addr)
			set_memory_x((unsigned long)md->virt_addr, (int)md->num_pages);
	}
}

}  // namespace

extern "C" {

efi_status_t virt_efi_get_time(efi_time_t *tm, efi_time_cap_t *tc)
{
	return service<efi_get_time_t>(runtime()->get_time)(tm, tc);
}

efi_status_t virt_efi_set_time(efi_time_t *tm) { return service<efi_set_time_t>(runtime()->set_time)(tm); }

efi_status_t virt_efi_get_wakeup_time(u8 *enabled, u8 *pending, efi_time_t *tm)
{
	return service<efi_get_wakeup_time_t>(runtime()->get_wakeup_time)(enabled, pending, tm);
}

efi_status_t virt_efi_set_wakeup_time(u8 enabled, efi_time_t *tm)
{
	return service<efi_set_wakeup_time_t>(runtime()->set_wakeup_time)(enabled, tm);
}

efi_status_t virt_efi_get_variable(u16 *name, efi_guid_t *vendor, u32 *attr, unsigned long *data_size, void *data)
{
	return service<efi_get_variable_t>(runtime()->get_variable)(name, vendor, attr, data_size, data);
}

efi_status_t virt_efi_get_next_variable(unsigned long *name_size, u16 *name, efi_guid_t *vendor)
{
	return service<efi_get_next_variable_t>(runtime()->get_next_variable)(name_size, name, vendor);
}

efi_status_t virt_efi_set_variable(u16 *name, efi_guid_t *vendor, u32 attr, unsigned long data_size, void *data)
{
	return service<efi_set_variable_t>(runtime()->set_variable)(name, vendor, attr, data_size, data);
}

efi_status_t virt_efi_get_next_high_mono_count(u32 *count)
{
	return service<efi_get_next_high_mono_count_t>(runtime()->get_next_high_mono_count)(count);
}

void virt_efi_reset_system(int reset_type, efi_status_t status, unsigned long data_size, u16 *data)
{
	service<efi_reset_system_t>(runtime()->reset_system)(reset_type, status, data_size, data);
}

efi_status_t virt_efi_set_virtual_address_map(unsigned long memory_map_size, unsigned long descriptor_size,
					      u32 descriptor_version, efi_memory_desc_t *virtual_map)
{
	return service<efi_set_virtual_address_map_t>(runtime()->set_virtual_address_map)(
		memory_map_size, descriptor_size, descriptor_version, virtual_map);
}

unsigned long efi_get_time(void)
{
	efi_time_t eft = {};
	efi_time_cap_t cap = {};
	if (efi.get_time(&eft, &cap) != EFI_SUCCESS)
		printk(KERN_ERR "Oops: efitime: can't read time!\n");
	return mktime(eft.year, eft.month, eft.day, eft.hour, eft.minute, eft.second);
}

// Only minutes and seconds are written; a clock kept a half hour off the system time (a
// time zone of a half-hour offset) stays that way.
int efi_set_rtc_mmss(unsigned long nowtime)
{
	efi_time_t eft = {};
	efi_time_cap_t cap = {};
	if (efi.get_time(&eft, &cap) != EFI_SUCCESS) {
		printk(KERN_ERR "Oops: efitime: can't read time!\n");
		return -1;
	}
	long real_seconds = (long)(nowtime % 60);
	long real_minutes = (long)(nowtime / 60);
	long diff = real_minutes - eft.minute;
	if ((((diff < 0 ? -diff : diff) + 15) / 30) & 1)
		real_minutes += 30;
	real_minutes %= 60;
	eft.minute = (u8)real_minutes;
	eft.second = (u8)real_seconds;
	// Before the switch to virtual mode there is no way to write the clock.
	if (!efi.set_time || efi.set_time(&eft) != EFI_SUCCESS) {
		printk(KERN_ERR "Oops: efitime: can't write time!\n");
		return -1;
	}
	return 0;
}

void efi_enter_virtual_mode(void)
{
	// Without the map or the physical services there is nothing to switch.
	if (!memmap.map || !efi_phys.set_virtual_address_map)
		return;
	map_runtime_ranges();
	BUG_ON(!efi.systab);

	efi_status_t status = phys_efi_set_virtual_address_map(memmap.desc_size * memmap.nr_map, memmap.desc_size,
								  (u32)memmap.desc_version,
								  (efi_memory_desc_t *)memmap.phys_map);
	if (status != EFI_SUCCESS) {
		printk(KERN_ALERT "Unable to switch EFI into virtual mode (status=%lx)!\n", status);
		panic("EFI call to SetVirtualAddressMap() failed!");
	}

	efi.get_time = virt_efi_get_time;
	efi.set_time = virt_efi_set_time;
	efi.get_wakeup_time = virt_efi_get_wakeup_time;
	efi.set_wakeup_time = virt_efi_set_wakeup_time;
	efi.get_variable = virt_efi_get_variable;
	efi.get_next_variable = virt_efi_get_next_variable;
	efi.set_variable = virt_efi_set_variable;
	efi.get_next_high_mono_count = virt_efi_get_next_high_mono_count;
	efi.reset_system = virt_efi_reset_system;
	efi.set_virtual_address_map = virt_efi_set_virtual_address_map;

	// The direct mapping is not executable when no-execute is in use.
	if (__supported_pte_mask & _PAGE_NX)
		runtime_code_set_x();
	early_iounmap(memmap.map, memmap.desc_size * memmap.nr_map);
	memmap.map = nullptr;
}
}
