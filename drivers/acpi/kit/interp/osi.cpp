// The _OSI method the kit provides: its own interface names, then the OS services' answer.
#include "../aml_internal.h"

#include <quorv/string.h>

extern "C" {

u8 acpi_gbl_create_osi_method = 1;

char acpi_gbl_osi_names[ACPI_OSI_NAME_COUNT][ACPI_OSI_NAME_SIZE] = {
	"Windows 2000",
	"Windows 2001",
	"Windows 2001 SP1",
	"Windows 2001.1",
	"Windows 2001 SP2",
	"Windows 2001.1 SP1",
	"Windows 2006",
	"Windows 2006.1",
	"Windows 2006 SP1",
	"Windows 2009",
	"Extended Address Space Descriptor",
};

acpi_status aml_osi_method(aml_walk *, aml_object **args, aml_object **ret)
{
	aml_object *name = args[0];
	if (!name || name->type != ACPI_TYPE_STRING)
		return AE_AML_OPERAND_TYPE;
	bool supported = false;
	for (auto &entry : acpi_gbl_osi_names)
		if (entry[0] && !strcmp(entry, name->string.ptr))
			supported = true;
	if (!supported && acpi_os_validate_interface(name->string.ptr) == AE_OK)
		supported = true;
	*ret = aml_integer(supported ? ~0ull : 0);
	return *ret ? AE_OK : AE_NO_MEMORY;
}

}  // extern "C"
