// Host stand-in of the OS services through which the ACPI table manager reaches firmware
// memory: physical addresses are host buffers (the direct-mapping arithmetic), and the RSDP
// is where the test says.
#pragma once

#include <cstdint>

struct host_acpi_tables_state {
	uint64_t rsdp;  // 0: no RSDP
	int live;       // mappings not yet undone
};

host_acpi_tables_state &host_acpi_tables();
