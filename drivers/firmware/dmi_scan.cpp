// The DMI/SMBIOS scan: the "_DMI_" entry point in the BIOS area, the structure table it names,
// the identity strings and on-board devices kept from it, and the queries and match tables
// built on them.
#include <asm/efi.h>
#include <asm/io.h>
#include <quorv/bug.h>
#include <quorv/dmi.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
int dmi_available;
int dmi_initialized;
const char *dmi_ident[DMI_STRING_MAX];
LIST_HEAD(dmi_devices);
}

namespace {

constexpr size_t DMI_ENTRY_SIZE = 15;

u32 dmi_base;
u16 dmi_len;
u16 dmi_num;
char dmi_empty_string[] = "        ";

// A structure's formatted area and string set, within the table's bounds.
struct dmi_view {
	const dmi_header *dm;
	const u8 *end;  // first byte past the structure's string set
};

// String number s of a structure, inside the mapped table; "" when absent.
const char *dmi_string_nosave(const dmi_view &v, u8 s)
{
	if (!s)
		return "";
	const u8 *bp = (const u8 *)v.dm + v.dm->length;
	while (--s > 0 && bp < v.end && *bp)
		bp += strnlen((const char *)bp, v.end - bp) + 1;
	if (bp >= v.end || !*bp)
		return "";
	size_t len = strnlen((const char *)bp, v.end - bp);
	size_t cmp = len + 1 < 8 ? len + 1 : 8;
	if (!memcmp(bp, dmi_empty_string, cmp))
		return dmi_empty_string;
	return (const char *)bp;
}

const char *dmi_string(const dmi_view &v, u8 s)
{
	const char *bp = dmi_string_nosave(v, s);
	if (bp == dmi_empty_string)
		return dmi_empty_string;
	size_t len = strlen(bp) + 1;
	char *str = (char *)dmi_alloc(len);
	if (!str) {
		printk(KERN_ERR "dmi_string: cannot allocate %zu bytes.\n", len);
		return nullptr;
	}
	memcpy(str, bp, len);
	return str;
}

// The byte at offset of the formatted area, or 0 past its length (short structures hold less).
u8 field_byte(const dmi_view &v, int offset)
{
	return offset < v.dm->length ? ((const u8 *)v.dm)[offset] : 0;
}

void dmi_save_ident(const dmi_view &v, int slot, int offset)
{
	if (dmi_ident[slot] || offset >= v.dm->length)
		return;
	const char *p = dmi_string(v, field_byte(v, offset));
	if (p)
		dmi_ident[slot] = p;
}

void dmi_save_uuid(const dmi_view &v, int slot, int index)
{
	if (dmi_ident[slot] || index + 16 > v.dm->length)
		return;
	const u8 *d = (const u8 *)v.dm + index;
	bool is_ff = true, is_00 = true;
	for (int i = 0; i < 16 && (is_ff || is_00); i++) {
		if (d[i] != 0x00)
			is_00 = false;
		if (d[i] != 0xff)
			is_ff = false;
	}
	if (is_ff || is_00)
		return;
	char *s = (char *)dmi_alloc(16 * 2 + 4 + 1);
	if (!s)
		return;
	sprintf(s, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", d[0], d[1], d[2], d[3],
		d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
	dmi_ident[slot] = s;
}

void dmi_save_type(const dmi_view &v, int slot, int index)
{
	if (dmi_ident[slot] || index >= v.dm->length)
		return;
	char *s = (char *)dmi_alloc(4);
	if (!s)
		return;
	sprintf(s, "%u", field_byte(v, index) & 0x7f);
	dmi_ident[slot] = s;
}

void dmi_save_one_device(int type, const char *name)
{
	if (dmi_find_device(type, name, nullptr))
		return;
	size_t len = strlen(name) + 1;
	dmi_device *dev = (dmi_device *)dmi_alloc(sizeof(*dev) + len);
	if (!dev) {
		printk(KERN_ERR "dmi_save_one_device: out of memory.\n");
		return;
	}
	char *copy = (char *)(dev + 1);
	memcpy(copy, name, len);
	dev->type = type;
	dev->name = copy;
	dev->device_data = nullptr;
	list_add(&dev->list, &dmi_devices);
}

void dmi_save_devices(const dmi_view &v)
{
	if (v.dm->length < 4)
		return;
	int count = (v.dm->length - 4) / 2;
	for (int i = 0; i < count; i++) {
		const u8 *d = (const u8 *)v.dm + 4 + i * 2;
		if (!(d[0] & 0x80))
			continue;
		dmi_save_one_device(d[0] & 0x7f, dmi_string_nosave(v, d[1]));
	}
}

void dmi_save_oem_strings_devices(const dmi_view &v)
{
	int count = field_byte(v, 4);
	for (int i = 1; i <= count; i++) {
		const char *devname = dmi_string(v, (u8)i);
		if (devname == dmi_empty_string)
			continue;
		dmi_device *dev = (dmi_device *)dmi_alloc(sizeof(*dev));
		if (!dev || !devname) {
			printk(KERN_ERR "dmi_save_oem_strings_devices: out of memory.\n");
			break;
		}
		dev->type = DMI_DEV_TYPE_OEM_STRING;
		dev->name = devname;
		dev->device_data = nullptr;
		list_add(&dev->list, &dmi_devices);
	}
}

void dmi_save_ipmi_device(const dmi_view &v)
{
	void *data = dmi_alloc(v.dm->length);
	if (!data) {
		printk(KERN_ERR "dmi_save_ipmi_device: out of memory.\n");
		return;
	}
	memcpy(data, v.dm, v.dm->length);
	dmi_device *dev = (dmi_device *)dmi_alloc(sizeof(*dev));
	if (!dev) {
		printk(KERN_ERR "dmi_save_ipmi_device: out of memory.\n");
		return;
	}
	dev->type = DMI_DEV_TYPE_IPMI;
	dev->name = "IPMI controller";
	dev->device_data = data;
	list_add_tail(&dev->list, &dmi_devices);
}

void dmi_save_extended_devices(const dmi_view &v)
{
	u8 type = field_byte(v, 5);
	if (v.dm->length < 6 || !(type & 0x80))
		return;
	dmi_save_one_device(type & 0x7f, dmi_string_nosave(v, field_byte(v, 4)));
}

// The identity fields of the BIOS, system, board and chassis structures: where each lies and
// how it is kept (a string, the 16-byte UUID, or the chassis type byte).
enum class ident_kind : u8 { string, uuid, chassis_type };
struct ident_field {
	u8 type;
	u8 slot;
	u8 offset;
	ident_kind kind;
};
constexpr ident_field ident_fields[] = {
	{0, DMI_BIOS_VENDOR, 4, ident_kind::string},
	{0, DMI_BIOS_VERSION, 5, ident_kind::string},
	{0, DMI_BIOS_DATE, 8, ident_kind::string},
	{1, DMI_SYS_VENDOR, 4, ident_kind::string},
	{1, DMI_PRODUCT_NAME, 5, ident_kind::string},
	{1, DMI_PRODUCT_VERSION, 6, ident_kind::string},
	{1, DMI_PRODUCT_SERIAL, 7, ident_kind::string},
	{1, DMI_PRODUCT_UUID, 8, ident_kind::uuid},
	{2, DMI_BOARD_VENDOR, 4, ident_kind::string},
	{2, DMI_BOARD_NAME, 5, ident_kind::string},
	{2, DMI_BOARD_VERSION, 6, ident_kind::string},
	{2, DMI_BOARD_SERIAL, 7, ident_kind::string},
	{2, DMI_BOARD_ASSET_TAG, 8, ident_kind::string},
	{3, DMI_CHASSIS_VENDOR, 4, ident_kind::string},
	{3, DMI_CHASSIS_TYPE, 5, ident_kind::chassis_type},
	{3, DMI_CHASSIS_VERSION, 6, ident_kind::string},
	{3, DMI_CHASSIS_SERIAL, 7, ident_kind::string},
	{3, DMI_CHASSIS_ASSET_TAG, 8, ident_kind::string},
};

void dmi_save_idents(const dmi_view &v)
{
	for (const ident_field &f : ident_fields) {
		if (f.type != v.dm->type)
			continue;
		if (f.kind == ident_kind::uuid)
			dmi_save_uuid(v, f.slot, f.offset);
		else if (f.kind == ident_kind::chassis_type)
			dmi_save_type(v, f.slot, f.offset);
		else
			dmi_save_ident(v, f.slot, f.offset);
	}
}

void dmi_decode(const dmi_view &v)
{
	switch (v.dm->type) {
	case 0: case 1: case 2: case 3:
		dmi_save_idents(v);
		break;
	case 10:
		dmi_save_devices(v);
		break;
	case 11:
		dmi_save_oem_strings_devices(v);
		break;
	case 38:
		dmi_save_ipmi_device(v);
		break;
	case 41:
		dmi_save_extended_devices(v);
		break;
	}
}

// Walks num structures of a len-byte table; a structure whose string set does not end inside
// the table (or whose header runs past it) ends the walk.
template <typename F> void dmi_table(const u8 *buf, int len, int num, F &&decode)
{
	int pos = 0;
	for (int i = 0; i < num && pos + 4 <= len; i++) {
		const dmi_header *dm = (const dmi_header *)(buf + pos);
		int data = pos + dm->length;
		if (dm->length < 4 || data > len)
			break;
		// The string set ends with two zero bytes.
		while (data < len - 1 && (buf[data] || buf[data + 1]))
			data++;
		if (data >= len - 1)
			break;
		decode(dmi_view{dm, buf + data + 2});
		pos = data + 2;
	}
}

bool dmi_matches(const dmi_system_id *d)
{
	WARN(!dmi_initialized, KERN_ERR "dmi check: not initialized yet.\n");
	for (int i = 0; i < 4; i++) {
		int s = d->matches[i].slot;
		if (s == DMI_NONE)
			break;
		if (s >= DMI_STRING_MAX || !dmi_ident[s] || !strstr(dmi_ident[s], d->matches[i].substr))
			return false;
	}
	return true;
}

bool is_end_row(const dmi_system_id *d) { return d->matches[0].slot == DMI_NONE; }

// Reads a decimal number; the digit count through *digits.
int parse_number(const char *s, const char **end, int *digits)
{
	int v = 0, n = 0;
	while (*s >= '0' && *s <= '9') {
		if (v < 100000)
			v = v * 10 + (*s - '0');
		s++;
		n++;
	}
	*end = s;
	*digits = n;
	return v;
}

}  // namespace

extern "C" {

int dmi_present(const u8 *p)
{
	u8 buf[DMI_ENTRY_SIZE];
	memcpy(buf, p, DMI_ENTRY_SIZE);
	if (memcmp(buf, "_DMI_", 5))
		return 1;
	u8 sum = 0;
	for (size_t i = 0; i < DMI_ENTRY_SIZE; i++)
		sum = (u8)(sum + buf[i]);
	if (sum)
		return 1;
	memcpy(&dmi_num, buf + 12, 2);
	memcpy(&dmi_len, buf + 6, 2);
	memcpy(&dmi_base, buf + 8, 4);
	if (buf[14])
		printk(KERN_INFO "DMI %d.%d present.\n", buf[14] >> 4, buf[14] & 0xf);
	else
		printk(KERN_INFO "DMI present.\n");
	const u8 *table = (const u8 *)early_ioremap(dmi_base, dmi_len);
	if (!table)
		return 1;
	dmi_table(table, dmi_len, dmi_num, [](const dmi_view &v) { dmi_decode(v); });
	early_iounmap((void *)table, dmi_len);
	return 0;
}

// On EFI the firmware names the SMBIOS entry point, whose DMI anchor lies 16 bytes in.
static void dmi_scan_efi()
{
	if (efi.smbios == EFI_INVALID_TABLE_ADDR)
		return;
	const u8 *p = (const u8 *)early_ioremap(efi.smbios, 32);
	if (!p)
		return;
	if (!dmi_present(p + 16))
		dmi_available = 1;
	early_iounmap((void *)p, 32);
}

static void dmi_scan_bios_area()
{
	const u8 *area = (const u8 *)early_ioremap(0xf0000, 0x10000);
	if (!area)
		return;
	for (u32 off = 0; off + DMI_ENTRY_SIZE <= 0x10000 + 1 && off < 0x10000; off += 16) {
		u8 entry[DMI_ENTRY_SIZE] = {};
		size_t room = 0x10000 - off < DMI_ENTRY_SIZE ? 0x10000 - off : DMI_ENTRY_SIZE;
		memcpy(entry, area + off, room);
		if (!dmi_present(entry)) {
			dmi_available = 1;
			break;
		}
	}
	early_iounmap((void *)area, 0x10000);
}

void dmi_scan_machine(void)
{
	if (efi_enabled)
		dmi_scan_efi();
	else
		dmi_scan_bios_area();
	if (!dmi_available)
		printk(KERN_INFO "DMI not present or invalid.\n");
	dmi_initialized = 1;
}

int dmi_check_system(const dmi_system_id *list)
{
	int count = 0;
	for (const dmi_system_id *d = list; !is_end_row(d); d++) {
		if (!dmi_matches(d))
			continue;
		count++;
		if (d->callback && d->callback(d))
			break;
	}
	return count;
}

const dmi_system_id *dmi_first_match(const dmi_system_id *list)
{
	for (const dmi_system_id *d = list; !is_end_row(d); d++)
		if (dmi_matches(d))
			return d;
	return nullptr;
}

const char *dmi_get_system_info(int field)
{
	return field > DMI_NONE && field < DMI_STRING_MAX ? dmi_ident[field] : nullptr;
}

int dmi_name_in_vendors(const char *str)
{
	static const int fields[] = {DMI_BIOS_VENDOR,     DMI_BIOS_VERSION, DMI_SYS_VENDOR, DMI_PRODUCT_NAME,
				     DMI_PRODUCT_VERSION, DMI_BOARD_VENDOR, DMI_BOARD_NAME, DMI_BOARD_VERSION};
	for (int f : fields)
		if (dmi_ident[f] && strstr(dmi_ident[f], str))
			return 1;
	return 0;
}

int dmi_name_in_serial(const char *str)
{
	const char *serial = dmi_ident[DMI_PRODUCT_SERIAL];
	return serial && strstr(serial, str) ? 1 : 0;
}

bool dmi_match(enum dmi_field f, const char *str)
{
	const char *info = dmi_get_system_info(f);
	if (!info || !str)
		return info == str;
	return !strcmp(info, str);
}

const dmi_device *dmi_find_device(int type, const char *name, const dmi_device *from)
{
	const list_head *head = from ? &from->list : &dmi_devices;
	for (const list_head *l = head->next; l != &dmi_devices; l = l->next) {
		const dmi_device *dev = (const dmi_device *)l;
		if ((type == DMI_DEV_TYPE_ANY || dev->type == type) && (!name || !strcmp(dev->name, name)))
			return dev;
	}
	return nullptr;
}

bool dmi_get_date(int field, int *yearp, int *monthp, int *dayp)
{
	int year = 0, month = 0, day = 0;
	const char *s = dmi_get_system_info(field);
	bool exists = s != nullptr;
	if (s) {
		const char *y = strrchr(s, '/');
		if (y) {
			const char *end;
			int digits;
			year = parse_number(y + 1, &end, &digits);
			if (digits && year < 100) {
				year += 1900;
				if (year < 1996)
					year += 100;
			}
			if (year > 9999)
				year = 0;
			month = parse_number(s, &end, &digits);
			if (!digits || *end != '/' || month < 1 || month > 12) {
				month = 0;
			} else {
				// The month's '/' must not be the year's.
				const char *month_slash = end;
				day = parse_number(month_slash + 1, &end, &digits);
				if (!digits || *end != '/' || month_slash == y || day > 31)
					day = 0;
			}
		}
	}
	if (yearp)
		*yearp = year;
	if (monthp)
		*monthp = month;
	if (dayp)
		*dayp = day;
	return exists;
}

int dmi_walk(void (*decode)(const dmi_header *, void *), void *private_data)
{
	if (!dmi_available)
		return -1;
	const u8 *buf = (const u8 *)ioremap_nocache(dmi_base, dmi_len);
	if (!buf)
		return -1;
	dmi_table(buf, dmi_len, dmi_num, [&](const dmi_view &v) { decode(v.dm, private_data); });
	iounmap((void *)buf);
	return 0;
}

}  // extern "C"
