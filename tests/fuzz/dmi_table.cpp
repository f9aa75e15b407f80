// The DMI scan over any structure table: the table is sized exactly, so no string, field or
// structure is read past its end, whatever the lengths and string numbers say; the queries
// and the module alias work on whatever was kept.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <quorv/dmi.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 8192)
		return 0;
	host_reset();
	std::vector<uint8_t> table(data + 1, data + size);
	u8 entry[15] = {'_', 'D', 'M', 'I', '_'};
	u16 len = (u16)table.size();
	u32 base = (u32)host_phys_of(table.data());
	u16 num = data[0];
	memcpy(entry + 6, &len, 2);
	memcpy(entry + 8, &base, 4);
	memcpy(entry + 12, &num, 2);
	u8 sum = 0;
	for (u8 b : entry)
		sum = (u8)(sum + b);
	entry[5] = (u8)-sum;
	if (table.empty())
		return 0;
	dmi_present(entry);
	for (int f = DMI_NONE; f < DMI_STRING_MAX; f++) {
		int y, m, d;
		dmi_get_date(f, &y, &m, &d);
	}
	char alias[128];
	dmi_get_modalias(alias, sizeof(alias));
	dmi_name_in_vendors("x");
	for (const dmi_device *dev = dmi_find_device(DMI_DEV_TYPE_ANY, nullptr, nullptr); dev;
	     dev = dmi_find_device(DMI_DEV_TYPE_ANY, nullptr, dev))
		(void)strlen(dev->name);
	return 0;
}
