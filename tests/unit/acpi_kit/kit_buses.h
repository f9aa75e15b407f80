// The buses the kit's callers put their devices on: the platform bus and the bus "acpi", set up
// once a program for every test that needs them.
#pragma once

#include <quorv/acpi/acpi_bus.h>
#include <quorv/platform_device.h>

inline bool kit_buses_up()
{
	static const bool up = platform_bus_init() == 0 && bus_register(&acpi_bus_type) == 0;
	return up;
}
