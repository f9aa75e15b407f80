// Shared by the PnP-over-ACPI files: the conversions between ACPI resource descriptors and the
// device's resources and options.
#pragma once

#include <quorv/pnp.h>

extern "C" {
int pnpacpi_parse_allocated_resource(pnp_dev *dev);
int pnpacpi_parse_resource_option_data(pnp_dev *dev);
}
