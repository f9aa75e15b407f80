// A namespace made on the spot for tests of the kit's callers: a device whose _CRS is the
// given descriptors, loaded through the kit as firmware tables are.
#pragma once

#include <quorv/acpi/kit_resources.h>

#include <vector>

// Starts the namespace afresh and adds \_SB.BRG0 with Name (_CRS, <list>) (an end tag is
// appended); returns the device's handle, or null when the kit refused the list.
acpi_handle kit_device_with_crs(const std::vector<acpi_resource> &crs);
// The same device with the templates as given: Name (_CRS, Buffer) and, unless prs is empty,
// Name (_PRS, Buffer).
acpi_handle kit_device_with_templates(const std::vector<u8> &crs, const std::vector<u8> &prs);
// The body (after the 36-byte header) of a compiled table in tests/unit/acpi_kit/tables; empty
// when it cannot be read.
std::vector<u8> kit_table_body(const char *name);
// Loads raw AML (a definition block's body) as one more table.
acpi_status kit_load_body(const std::vector<u8> &body);
void kit_reset(void);
