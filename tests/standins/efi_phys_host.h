// Host stand-in of the firmware calls made with paging off: the simulated firmware's
// functions are host functions at their direct-mapped addresses, called with the same
// pointers; each call is counted.
#pragma once

struct host_efi_phys_state {
	int get_time_calls;
	int set_virtual_address_map_calls;
	int prelogs, epilogs;
};

host_efi_phys_state &host_efi_phys();
