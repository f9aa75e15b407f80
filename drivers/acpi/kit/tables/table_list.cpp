// The table list: built once from the RSDT or XSDT, with the DSDT and FACS the FADT names in
// the first two slots; tables are mapped on demand (and kept mapped once permanent mappings
// may be made).
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {
acpi_table_fadt acpi_gbl_FADT;
u8 acpi_gbl_permanent_mmap;
u8 acpi_gbl_copy_dsdt_locally;
u8 acpi_rsdt_forced;
}

namespace {

// Tables larger than this are firmware garbage, not descriptions.
constexpr u32 MAX_TABLE_LENGTH = 4u << 20;
constexpr u32 DSDT_INDEX = 0;
constexpr u32 FACS_INDEX = 1;
constexpr u32 MAX_ROOT_ENTRIES = 256;

struct table_list {
	acpi_table_desc *tables;
	u32 count;  // used slots (the first two are reserved)
	u32 size;
	bool allocated;
	bool resizable;
} list;

void print_table_header(acpi_physical_address address, const acpi_table_header *h)
{
	if (!memcmp(h->signature, ACPI_SIG_FACS, 4)) {
		printk(KERN_INFO "ACPI: %4.4s %08llx %05X\n", h->signature, address, h->length);
		return;
	}
	printk(KERN_INFO "ACPI: %4.4s %08llx %05X (v%02d %6.6s %8.8s %08X %4.4s %08X)\n", h->signature, address,
	       h->length, h->revision, h->oem_id, h->oem_table_id, h->oem_revision, h->asl_compiler_id,
	       h->asl_compiler_revision);
}

// Reads the header at address; the table's length when it is plausible, else 0.
u32 read_header(acpi_physical_address address, acpi_table_header *out)
{
	const acpi_table_header *h =
		(const acpi_table_header *)acpi_os_map_memory(address, sizeof(acpi_table_header));
	if (!h)
		return 0;
	*out = *h;
	acpi_os_unmap_memory((void *)h, sizeof(acpi_table_header));
	bool facs = !memcmp(out->signature, ACPI_SIG_FACS, 4);
	u32 min = facs ? sizeof(acpi_table_facs) : sizeof(acpi_table_header);
	if (out->length < min || out->length > MAX_TABLE_LENGTH)
		return 0;
	return out->length;
}

bool grow_list(void)
{
	if (!list.resizable)
		return false;
	u32 size = list.size + 32;
	acpi_table_desc *tables = (acpi_table_desc *)acpi_os_allocate_zeroed(size * sizeof(*tables));
	if (!tables)
		return false;
	memcpy(tables, list.tables, list.count * sizeof(*tables));
	if (list.allocated)
		kfree(list.tables);
	list.tables = tables;
	list.size = size;
	list.allocated = true;
	return true;
}

void set_slot(acpi_table_desc *d, acpi_physical_address address, const acpi_table_header &h)
{
	memset(d, 0, sizeof(*d));
	d->address = address;
	d->length = h.length;
	memcpy(d->signature, h.signature, ACPI_NAME_SIZE);
	d->flags = ACPI_TABLE_ORIGIN_MAPPED;
}

// Checks a whole table once; a wrong checksum is reported, not fatal (firmware gets it wrong).
void verify_table(acpi_physical_address address, const acpi_table_header &h)
{
	if (!memcmp(h.signature, ACPI_SIG_FACS, 4))
		return;
	const u8 *p = (const u8 *)acpi_os_map_memory(address, h.length);
	if (!p)
		return;
	u8 sum = acpi_tb_checksum(p, h.length);
	acpi_os_unmap_memory((void *)p, h.length);
	if (sum)
		printk(KERN_WARNING "ACPI Warning: Incorrect checksum in table [%4.4s] - %02X, should be %02X\n",
		       h.signature, h.checksum, (u8)(h.checksum - sum));
}

void install_table(acpi_physical_address address, u32 slot_hint)
{
	if (!address)
		return;
	acpi_table_header h;
	if (!read_header(address, &h)) {
		printk(KERN_WARNING "ACPI Warning: Invalid table at 0x%08llx ignored\n", address);
		return;
	}
	print_table_header(address, &h);
	verify_table(address, h);
	if (slot_hint != ~0u) {
		set_slot(&list.tables[slot_hint], address, h);
		return;
	}
	if (list.count >= list.size && !grow_list()) {
		printk(KERN_WARNING "ACPI Warning: Too many tables, %4.4s ignored\n", h.signature);
		return;
	}
	set_slot(&list.tables[list.count++], address, h);
}

// The FADT's copy, widened: the 64-bit blocks get the 32-bit ones when the firmware left them 0.
void widen_block(acpi_generic_address *x, u32 legacy, u8 length)
{
	if (x->address || !legacy)
		return;
	x->space_id = ACPI_ADR_SPACE_SYSTEM_IO;
	x->bit_width = (u8)(length * 8);
	x->address = legacy;
}

void parse_fadt(acpi_physical_address address)
{
	acpi_table_header h;
	u32 len = read_header(address, &h);
	if (!len)
		return;
	const u8 *p = (const u8 *)acpi_os_map_memory(address, len);
	if (!p)
		return;
	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	memcpy(&acpi_gbl_FADT, p, len < sizeof(acpi_gbl_FADT) ? len : sizeof(acpi_gbl_FADT));
	acpi_os_unmap_memory((void *)p, len);
	acpi_table_fadt &f = acpi_gbl_FADT;
	// Fields past the table's own length stay 0.
	f.header.length = len < sizeof(f) ? len : sizeof(f);
	widen_block(&f.xpm1a_event_block, f.pm1a_event_block, f.pm1_event_length);
	widen_block(&f.xpm1b_event_block, f.pm1b_event_block, f.pm1_event_length);
	widen_block(&f.xpm1a_control_block, f.pm1a_control_block, f.pm1_control_length);
	widen_block(&f.xpm1b_control_block, f.pm1b_control_block, f.pm1_control_length);
	widen_block(&f.xpm2_control_block, f.pm2_control_block, f.pm2_control_length);
	widen_block(&f.xgpe0_block, f.gpe0_block, f.gpe0_block_length);
	widen_block(&f.xgpe1_block, f.gpe1_block, f.gpe1_block_length);
	if (!f.xpm_timer_block.address && f.pm_timer_block) {
		f.xpm_timer_block.space_id = ACPI_ADR_SPACE_SYSTEM_IO;
		f.xpm_timer_block.bit_width = (u8)(f.pm_timer_length * 8);
		f.xpm_timer_block.address = f.pm_timer_block;
	}
	install_table(acpi_tb_dsdt_address(), DSDT_INDEX);
	acpi_physical_address facs = (len >= 140 && f.Xfacs) ? f.Xfacs : f.facs;
	install_table(facs, FACS_INDEX);
}

// Walks the root table's entries (4 or 8 bytes each).
acpi_status walk_root_table(acpi_physical_address address, u32 entry_size)
{
	acpi_table_header h;
	u32 len = read_header(address, &h);
	if (!len)
		return AE_BAD_HEADER;
	print_table_header(address, &h);
	const u8 *root = (const u8 *)acpi_os_map_memory(address, len);
	if (!root)
		return AE_NO_MEMORY;
	if (acpi_tb_checksum(root, len)) {
		acpi_os_unmap_memory((void *)root, len);
		printk(KERN_ERR "ACPI Error: Incorrect checksum in table [%4.4s]\n", h.signature);
		return AE_BAD_CHECKSUM;
	}
	u32 entries = (len - sizeof(acpi_table_header)) / entry_size;
	// Copy the addresses out first: installing maps other tables. Runs before any allocator.
	static u64 addrs[MAX_ROOT_ENTRIES];
	if (entries > MAX_ROOT_ENTRIES)
		entries = MAX_ROOT_ENTRIES;
	for (u32 i = 0; i < entries; i++) {
		const u8 *e = root + sizeof(acpi_table_header) + i * entry_size;
		u64 a = 0;
		memcpy(&a, e, entry_size);
		addrs[i] = a;
	}
	acpi_os_unmap_memory((void *)root, len);
	for (u32 i = 0; i < entries; i++) {
		acpi_table_header eh;
		if (addrs[i] && read_header(addrs[i], &eh) && !memcmp(eh.signature, ACPI_SIG_FADT, 4)) {
			install_table(addrs[i], ~0u);
			parse_fadt(addrs[i]);
		} else {
			install_table(addrs[i], ~0u);
		}
	}
	return AE_OK;
}

// A table AML loaded has no firmware address: the list holds its copy.
bool slot_used(const acpi_table_desc *d)
{
	return d->address || (d->flags & ACPI_TABLE_ORIGIN_ALLOCATED);
}

acpi_table_desc *find_table(const char *signature, u32 instance)
{
	u32 seen = 0;
	if (!instance)
		instance = 1;
	for (u32 i = 0; i < list.count; i++) {
		acpi_table_desc *d = &list.tables[i];
		if (!slot_used(d) || memcmp(d->signature, signature, ACPI_NAME_SIZE))
			continue;
		if (++seen == instance)
			return d;
	}
	return nullptr;
}

acpi_table_header *map_table(acpi_table_desc *d)
{
	if (d->pointer)
		return d->pointer;
	acpi_table_header *t = (acpi_table_header *)acpi_os_map_memory(d->address, d->length);
	if (t && acpi_gbl_permanent_mmap)
		d->pointer = t;
	return t;
}

}  // namespace

extern "C" {

acpi_physical_address acpi_tb_dsdt_address(void)
{
	const acpi_table_fadt &f = acpi_gbl_FADT;
	if (f.header.length >= 148 && f.Xdsdt)
		return f.Xdsdt;
	return f.dsdt;
}

acpi_status acpi_initialize_tables(acpi_table_desc *initial_storage, u32 initial_table_count, u8 allow_resize)
{
	memset(&list, 0, sizeof(list));
	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	if (initial_storage) {
		if (initial_table_count < 2)
			return AE_BAD_PARAMETER;
		memset(initial_storage, 0, initial_table_count * sizeof(*initial_storage));
		list.tables = initial_storage;
		list.size = initial_table_count;
	} else {
		list.size = initial_table_count < 2 ? 32 : initial_table_count;
		list.tables = (acpi_table_desc *)acpi_os_allocate_zeroed(list.size * sizeof(acpi_table_desc));
		if (!list.tables)
			return AE_NO_MEMORY;
		list.allocated = true;
	}
	list.resizable = allow_resize;
	list.count = 2;  // DSDT and FACS

	acpi_physical_address rsdp_address = acpi_os_get_root_pointer();
	if (!rsdp_address)
		return AE_NOT_FOUND;
	const acpi_table_rsdp *rsdp =
		(const acpi_table_rsdp *)acpi_os_map_memory(rsdp_address, sizeof(acpi_table_rsdp));
	if (!rsdp)
		return AE_NO_MEMORY;
	bool use_xsdt = rsdp->revision >= 2 && rsdp->xsdt_physical_address && !acpi_rsdt_forced;
	acpi_physical_address root = use_xsdt ? rsdp->xsdt_physical_address : rsdp->rsdt_physical_address;
	printk(KERN_INFO "ACPI: RSDP %08llx %05X (v%02d %6.6s)\n", rsdp_address,
	       rsdp->revision >= 2 ? rsdp->length : (u32)ACPI_RSDP_REV0_SIZE, rsdp->revision, rsdp->oem_id);
	acpi_os_unmap_memory((void *)rsdp, sizeof(acpi_table_rsdp));
	return walk_root_table(root, use_xsdt ? 8 : 4);
}

acpi_status acpi_reallocate_root_table(void)
{
	if (list.allocated)
		return AE_OK;
	u32 size = list.count + 8;
	acpi_table_desc *tables = (acpi_table_desc *)acpi_os_allocate_zeroed(size * sizeof(*tables));
	if (!tables)
		return AE_NO_MEMORY;
	memcpy(tables, list.tables, list.count * sizeof(*tables));
	list.tables = tables;
	list.size = size;
	list.allocated = true;
	list.resizable = true;
	return AE_OK;
}

acpi_status acpi_get_table_with_size(const char *signature, u32 instance, acpi_table_header **table,
				     acpi_size *size)
{
	if (!signature || !table)
		return AE_BAD_PARAMETER;
	acpi_table_desc *d = find_table(signature, instance);
	if (!d)
		return AE_NOT_FOUND;
	*table = map_table(d);
	if (!*table)
		return AE_NO_MEMORY;
	if (size)
		*size = d->length;
	return AE_OK;
}

acpi_status acpi_get_table(const char *signature, u32 instance, acpi_table_header **table)
{
	return acpi_get_table_with_size(signature, instance, table, nullptr);
}

acpi_status acpi_get_table_header(const char *signature, u32 instance, acpi_table_header *out)
{
	if (!signature || !out)
		return AE_BAD_PARAMETER;
	acpi_table_desc *d = find_table(signature, instance);
	if (!d)
		return AE_NOT_FOUND;
	if (d->pointer) {
		*out = *d->pointer;
		return AE_OK;
	}
	return read_header(d->address, out) ? AE_OK : AE_NO_MEMORY;
}

acpi_status acpi_get_table_by_index(u32 index, acpi_table_header **table)
{
	if (!table || index >= list.count)
		return AE_BAD_PARAMETER;
	acpi_table_desc *d = &list.tables[index];
	if (!slot_used(d))
		return AE_NOT_EXIST;
	*table = map_table(d);
	return *table ? AE_OK : AE_NO_MEMORY;
}

u32 acpi_get_table_count(void) { return list.count; }

acpi_table_desc *acpi_tb_get_table_desc(u32 index)
{
	return index < list.count ? &list.tables[index] : nullptr;
}

acpi_status acpi_tb_add_allocated_table(acpi_table_header *table, u32 *index)
{
	if (!table || table->length < sizeof(*table))
		return AE_BAD_PARAMETER;
	if (list.count >= list.size && !grow_list())
		return AE_NO_MEMORY;
	acpi_table_desc *d = &list.tables[list.count];
	set_slot(d, 0, *table);
	d->pointer = table;
	d->flags = ACPI_TABLE_ORIGIN_ALLOCATED;
	*index = list.count++;
	return AE_OK;
}

static bool id_matches(const char *want, const char *field, u32 size)
{
	u32 n = (u32)strnlen(want, size);
	if (!n)
		return true;
	if (memcmp(want, field, n))
		return false;
	for (u32 i = n; i < size; i++)
		if (field[i] && field[i] != ' ')
			return false;
	return true;
}

acpi_status acpi_tb_find_table(const char *signature, const char *oem_id, const char *oem_table_id, u32 *index)
{
	if (strnlen(signature, ACPI_NAME_SIZE + 1) != ACPI_NAME_SIZE)
		return AE_BAD_PARAMETER;
	for (u32 i = 0; i < list.count; i++) {
		acpi_table_desc *d = &list.tables[i];
		if (!slot_used(d) || memcmp(d->signature, signature, ACPI_NAME_SIZE))
			continue;
		acpi_table_header h;
		if (d->pointer)
			h = *d->pointer;
		else if (!read_header(d->address, &h))
			continue;
		if (id_matches(oem_id, h.oem_id, ACPI_OEM_ID_SIZE) &&
		    id_matches(oem_table_id, h.oem_table_id, ACPI_OEM_TABLE_ID_SIZE)) {
			*index = i;
			return AE_OK;
		}
	}
	return AE_NOT_FOUND;
}

// Table events.

static acpi_table_event_handler table_handler;
static void *table_handler_context;

acpi_status acpi_install_table_handler(acpi_table_event_handler handler, void *context)
{
	if (!handler)
		return AE_BAD_PARAMETER;
	if (table_handler)
		return AE_ALREADY_EXISTS;
	table_handler_context = context;
	table_handler = handler;
	return AE_OK;
}

acpi_status acpi_remove_table_handler(acpi_table_event_handler handler)
{
	if (!handler || handler != table_handler)
		return AE_BAD_PARAMETER;
	table_handler = nullptr;
	table_handler_context = nullptr;
	return AE_OK;
}

void acpi_tb_notify_table_event(u32 event, acpi_table_header *table)
{
	if (table_handler)
		table_handler(event, table, table_handler_context);
}

}  // extern "C"
