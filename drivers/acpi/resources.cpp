// Walking a device's current resources. Without a namespace interpreter the resource lists
// are the ones the device was handed.
#include <quorv/acpi_pci.h>
#include <quorv/string.h>

extern "C" {

acpi_status acpi_walk_resources(acpi_device *device, const char *method, acpi_walk_resource_callback callback,
	void *context)
{
	if (!device || !method || !callback)
		return AE_ERROR;
	if (strcmp(method, "_CRS") || !device->crs)
		return AE_NOT_FOUND;
	for (const acpi_resource *r = device->crs; r->type != ACPI_RESOURCE_TYPE_END_TAG; r++) {
		// The callback sees a copy: it may not change the device's list.
		acpi_resource copy = *r;
		acpi_status status = callback(&copy, context);
		if (status == AE_ALREADY_EXISTS)
			break;
		if (status != AE_OK)
			return status;
	}
	return AE_OK;
}

acpi_status acpi_resource_to_address64(const acpi_resource *res, acpi_resource_address64 *out)
{
	switch (res->type) {
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
		*out = res->data.address;
		return AE_OK;
	default:
		return AE_TYPE;
	}
}
}
