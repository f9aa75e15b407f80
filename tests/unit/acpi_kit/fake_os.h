#pragma once

#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/osl.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct fake_os_state {
	u8 ports[0x10000];
	u8 config[256];  // every PCI function's configuration space but those below
	std::map<u32, std::array<u8, 256>> functions;  // by fake_pci_key

	std::vector<std::pair<u32, u32>> port_writes;
	std::vector<std::pair<acpi_osd_exec_callback, void *>> queued;
	std::string extra_interface;
	acpi_osd_handler sci;           // the kit's SCI handler once installed
	std::vector<u32> gpes_counted;  // acpi_os_gpe_count's arguments
	// Operation-region ranges the kit reported made (+1) and gone (-1): space, address, length.
	struct region_event {
		int change;
		u8 space;
		u64 address, length;
		bool operator==(const region_event &) const = default;
	};
	std::vector<region_event> region_events;
};
extern fake_os_state fake_os;
// A function's key in fake_os.functions.
inline u32 fake_pci_key(u32 bus, u32 device, u32 function) { return bus << 16 | device << 8 | function; }
void fake_os_run_queued();
// The values written to one port, oldest first (the firmware methods' trace bytes).
std::vector<u32> fake_os_writes_to(u32 port);
