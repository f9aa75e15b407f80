// The vendor-string search the PCI quirks call, over whatever identity strings the DMI scan
// provides (none until it reads the firmware tables). Weak: the DMI scan's own replaces it.
#include <quorv/dmi.h>
#include <quorv/string.h>

extern "C" __attribute__((weak)) int dmi_name_in_vendors(const char *str)
{
	static const int fields[] = {DMI_BIOS_VENDOR, DMI_BIOS_VERSION, DMI_SYS_VENDOR, DMI_PRODUCT_NAME,
		DMI_PRODUCT_VERSION, DMI_BOARD_VENDOR, DMI_BOARD_NAME, DMI_BOARD_VERSION};
	for (int f : fields) {
		const char *s = dmi_get_system_info(f);
		if (s && strstr(s, str))
			return 1;
	}
	return 0;
}
