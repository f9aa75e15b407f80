#include "efisim.h"

#include <asm/page_types.h>

#include <cstring>

namespace {

efisim *current;

u32 phys_of(const void *p) { return (u32)__pa(p); }

efi_status_t sim_get_time(efi_time_t *tm, efi_time_cap_t *tc)
{
	current->get_time_calls++;
	if (current->get_time_status != EFI_SUCCESS)
		return current->get_time_status;
	*tm = current->clock;
	if (tc)
		*tc = {1, 50000000, 0};
	return EFI_SUCCESS;
}

efi_status_t sim_set_time(efi_time_t *tm)
{
	if (current->set_time_status != EFI_SUCCESS)
		return current->set_time_status;
	current->writes.push_back(*tm);
	current->clock = *tm;
	return EFI_SUCCESS;
}

void sim_reset_system(int type, efi_status_t status, unsigned long, u16 *)
{
	current->resets.push_back({type, status});
}

efi_status_t sim_unsupported() { return EFI_UNSUPPORTED; }

// Where a physical address of the firmware's own lies in the new map.
u32 to_virtual(u32 phys)
{
	for (const efi_memory_desc_t &md : current->virtual_map) {
		if ((md.attribute & EFI_MEMORY_RUNTIME) && md.phys_addr <= phys &&
		    phys - md.phys_addr < (md.num_pages << EFI_PAGE_SHIFT))
			return (u32)(md.virt_addr + (phys - md.phys_addr));
	}
	return 0;
}

efi_status_t sim_set_virtual_address_map(unsigned long size, unsigned long desc_size, u32, efi_memory_desc_t *map)
{
	if (current->set_virtual_status != EFI_SUCCESS)
		return current->set_virtual_status;
	if (current->in_virtual_mode)
		return EFI_UNSUPPORTED;
	current->virtual_map.clear();
	for (unsigned long off = 0; off + sizeof(efi_memory_desc_t) <= size; off += desc_size) {
		efi_memory_desc_t md;
		memcpy(&md, (const u8 *)map + off, sizeof(md));
		current->virtual_map.push_back(md);
	}
	// The firmware moves its own pointers: the table and the services' entry points.
	current->systab.runtime = to_virtual(current->systab.runtime);
	current->set_services(true);
	current->in_virtual_mode = true;
	return EFI_SUCCESS;
}

}  // namespace

// Entry points at their physical addresses, or at their virtual ones after the switch (host
// code runs at the address the direct mapping gives).
void efisim::set_services(bool virt)
{
	auto at = [virt](const void *f) { return virt ? (u32)(uintptr_t)f : phys_of(f); };
	rt.get_time = at((const void *)sim_get_time);
	rt.set_time = at((const void *)sim_set_time);
	rt.get_wakeup_time = at((const void *)sim_unsupported);
	rt.set_wakeup_time = at((const void *)sim_unsupported);
	rt.set_virtual_address_map = at((const void *)sim_set_virtual_address_map);
	rt.get_variable = at((const void *)sim_unsupported);
	rt.get_next_variable = at((const void *)sim_unsupported);
	rt.set_variable = at((const void *)sim_unsupported);
	rt.get_next_high_mono_count = at((const void *)sim_unsupported);
	rt.reset_system = at((const void *)sim_reset_system);
}

efisim *efisim_current() { return current; }

efisim::efisim(const char *vendor_name)
{
	current = this;
	memset(&systab, 0, sizeof(systab));
	memset(&rt, 0, sizeof(rt));
	systab.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
	systab.hdr.revision = (2 << 16) | 70;
	systab.hdr.headersize = sizeof(systab);
	set_services(false);
	systab.runtime = phys_of(&rt);
	set_vendor(vendor_name);
	clock = {2026, 12, 18, 10, 20, 30, 0, 0, 0, 0, 0};
	// The firmware's own data (this object) is runtime memory.
	u32 start = phys_of(this) & ~0xfffu;
	u32 end = (phys_of(this + 1) + 0xfff) & ~0xfffu;
	add_desc(6, start, (end - start) >> EFI_PAGE_SHIFT, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
}

void efisim::set_vendor(const std::string &name)
{
	vendor.assign(name.begin(), name.end());
	vendor.push_back(0);
	systab.fw_vendor = phys_of(vendor.data());
}

void efisim::add_table(const efi_guid_t &guid, u32 addr)
{
	tables.push_back({guid, addr});
	systab.nr_tables = (u32)tables.size();
	systab.tables = phys_of(tables.data());
}

void efisim::add_desc(u32 type, u64 phys, u64 pages, u64 attr)
{
	efi_memory_desc_t md = {type, 0, phys, 0, pages, attr};
	size_t at = map.size();
	map.resize(at + desc_size);
	memcpy(map.data() + at, &md, sizeof(md));
}

void efisim::hand_over(boot_params *bp)
{
	memcpy(&bp->efi_info.efi_loader_signature, "EL32", 4);
	bp->efi_info.efi_systab = systab_phys();
	bp->efi_info.efi_memdesc_size = desc_size;
	bp->efi_info.efi_memdesc_version = 1;
	bp->efi_info.efi_memmap = phys_of(map.data());
	bp->efi_info.efi_memmap_size = (u32)map.size();
}

u32 efisim::systab_phys() const { return phys_of(&systab); }
