/*
 * Runs the firmware's get-time and address-map calls as plain host calls. Each wrapper counts
 * itself, then calls the function whose address efi_phys holds between prolog and epilog, so one
 * completed call adds one to both of those counts. All counts share one static record, which
 * nothing here resets.
 */
#include "efi_phys_host.h"

#include <asm/efi.h>
#include <asm/page_types.h>

host_efi_phys_state &host_efi_phys()
{
	static host_efi_phys_state state;
	return state;
}

namespace {

template <typename F>
F *at_phys(unsigned long phys)
{
	return (F *)__va(phys);
}

}  // namespace

extern "C" {

void efi_call_phys_prelog(void) { host_efi_phys().prelogs++; }
void efi_call_phys_epilog(void) { host_efi_phys().epilogs++; }

efi_status_t phys_efi_get_time(efi_time_t *tm, efi_time_cap_t *tc)
{
	host_efi_phys().get_time_calls++;
	efi_call_phys_prelog();
	efi_status_t status = at_phys<efi_get_time_t>(efi_phys.get_time)(tm, tc);
	efi_call_phys_epilog();
	return status;
}

efi_status_t phys_efi_set_virtual_address_map(unsigned long memory_map_size, unsigned long descriptor_size,
					      u32 descriptor_version, efi_memory_desc_t *virtual_map)
{
	host_efi_phys().set_virtual_address_map_calls++;
	efi_call_phys_prelog();
	// The map pointer is translated like the function's address, because callers pass it as a
	// physical address.
	efi_status_t status = at_phys<efi_set_virtual_address_map_t>(efi_phys.set_virtual_address_map)(
		memory_map_size, descriptor_size, descriptor_version, (efi_memory_desc_t *)__va(virtual_map));
	efi_call_phys_epilog();
	return status;
}
}
