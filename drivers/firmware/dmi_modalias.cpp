// The module alias of the machine's identity ("dmi:bvn...:"), for the uevent and the
// modalias file of /sys/class/dmi/id.
#include <quorv/dmi.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

struct mafield {
	const char *prefix;
	int field;
};

constexpr mafield fields[] = {
	{"bvn", DMI_BIOS_VENDOR},    {"bvr", DMI_BIOS_VERSION}, {"bd", DMI_BIOS_DATE},
	{"svn", DMI_SYS_VENDOR},     {"pn", DMI_PRODUCT_NAME},  {"pvr", DMI_PRODUCT_VERSION},
	{"rvn", DMI_BOARD_VENDOR},   {"rn", DMI_BOARD_NAME},    {"rvr", DMI_BOARD_VERSION},
	{"cvn", DMI_CHASSIS_VENDOR}, {"ct", DMI_CHASSIS_TYPE},  {"cvr", DMI_CHASSIS_VERSION},
};

// Keeps '!' through '~' but ':'.
void ascii_filter(char *d, const char *s)
{
	for (; *s; s++)
		if (*s > ' ' && *s < 127 && *s != ':')
			*(d++) = *s;
	*d = 0;
}

}  // namespace

extern "C" ssize_t dmi_get_modalias(char *buffer, ssize_t buffer_size)
{
	char *p = buffer;
	p += scnprintf(p, buffer_size, "dmi");
	// Room for the fields, keeping two bytes for the closing ':' and its NUL.
	ssize_t left = buffer_size - (p - buffer) - 2;
	for (const mafield &f : fields) {
		if (left <= 0)
			break;
		const char *value = dmi_get_system_info(f.field);
		if (!value)
			continue;
		char *t = (char *)kmalloc(strlen(value) + 1, GFP_KERNEL);
		if (!t)
			break;
		ascii_filter(t, value);
		ssize_t l = scnprintf(p, (size_t)left + 1, ":%s%s", f.prefix, t);
		kfree(t);
		p += l;
		left -= l;
	}
	p[0] = ':';
	p[1] = 0;
	return p - buffer + 1;
}
