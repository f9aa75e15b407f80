// SFI tables: finding and checking the SYST in the BIOS area, mapping tables on demand (boot
// mappings first, uncached remappings after the late start), lookups by signature and OEM ids.
#include <asm/io.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_types.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/sfi.h>
#include <quorv/err.h>
#include <quorv/string.h>

extern "C" {
int sfi_disabled;
}

namespace {

constexpr u64 SFI_SYST_SEARCH_BEGIN = 0xe0000;
constexpr u64 SFI_SYST_SEARCH_END = 0xfffff;
constexpr u32 SFI_MAX_SYST_LEN = 4096;
constexpr u32 SFI_MAX_TABLE_LEN = 0x100000;
constexpr unsigned long SFI_PAGE = 4096;

u64 syst_pa;
u32 syst_len;
sfi_table_simple *syst_va;
bool sfi_use_ioremap;
acpi_table_header *xsdt_va;

bool on_same_page(u64 a, u64 b) { return (a & ~(u64)(SFI_PAGE - 1)) == (b & ~(u64)(SFI_PAGE - 1)); }

void *sfi_map_memory(u64 phys, u32 size)
{
	if (!phys || !size)
		return nullptr;
	if (sfi_use_ioremap)
		return ioremap_nocache(phys, size);
	return early_ioremap(phys, size);
}

void sfi_unmap_memory(void *virt, u32 size)
{
	if (!virt || !size)
		return;
	if (sfi_use_ioremap)
		iounmap(virt);
	else
		early_iounmap(virt, size);
}

void sfi_print_table_header(u64 pa, const sfi_table_header *header)
{
	printk(KERN_INFO "SFI: %4.4s %llX, %04X (v%d %6.6s %8.8s)\n", header->sig, pa, header->len, header->rev,
	       header->oem_id, header->oem_table_id);
}

// Checks one SYST entry; with a real key, the table mapped when it matches.
sfi_table_header *sfi_check_table(u64 pa, sfi_table_key *key)
{
	sfi_table_header *th = sfi_map_table(pa);
	if (!th)
		return (sfi_table_header *)ERR_PTR(-ENOMEM);
	if (!key->sig) {
		sfi_print_table_header(pa, th);
		bool bad = sfi_verify_table(th) != 0;
		sfi_unmap_table(th);
		return bad ? (sfi_table_header *)ERR_PTR(-EINVAL) : nullptr;
	}
	if (!strncmp(th->sig, key->sig, SFI_SIG_SIZE) &&
	    (!key->oem_id || !strncmp(th->oem_id, key->oem_id, SFI_OEM_ID_SIZE)) &&
	    (!key->oem_table_id || !strncmp(th->oem_table_id, key->oem_table_id, SFI_OEM_TABLE_ID_SIZE)))
		return th;
	sfi_unmap_table(th);
	return nullptr;
}

u32 syst_entries(void) { return sfi_num_entries(&syst_va->header, sizeof(u64)); }

int sfi_check_all(void)
{
	sfi_table_key any = {};
	for (u32 i = 0; i < syst_entries(); i++)
		if (sfi_check_table(syst_va->pentry[i], &any))
			return -1;
	return 0;
}

int sfi_find_syst(void)
{
	const u8 *area = (const u8 *)early_ioremap(SFI_SYST_SEARCH_BEGIN, SFI_SYST_SEARCH_END -
										 SFI_SYST_SEARCH_BEGIN);
	if (!area)
		return -1;
	u32 size = SFI_SYST_SEARCH_END - SFI_SYST_SEARCH_BEGIN;
	for (u32 off = 0; off + sizeof(sfi_table_header) <= size; off += 16) {
		auto *syst_hdr = (sfi_table_header *)(area + off);
		if (strncmp(syst_hdr->sig, SFI_SIG_SYST, 4) || syst_hdr->len > SFI_MAX_SYST_LEN)
			continue;
		u64 pa = SFI_SYST_SEARCH_BEGIN + off;
		sfi_print_table_header(pa, syst_hdr);
		// The table must lie in the mapped area before its bytes are summed.
		if (syst_hdr->len < sizeof(sfi_table_header) || off + syst_hdr->len > size ||
		    sfi_verify_table(syst_hdr))
			continue;
		if (!on_same_page(pa, pa + syst_hdr->len)) {
			printk(KERN_INFO "SFI: SYST 0x%llx + 0x%x crosses page\n", pa, syst_hdr->len);
			continue;
		}
		syst_pa = pa;
		early_iounmap((void *)area, size);
		return 0;
	}
	early_iounmap((void *)area, size);
	return -1;
}

void disable_sfi(void) { sfi_disabled = 1; }

int sfi_acpi_parse_xsdt(sfi_table_header *th)
{
	auto *xsdt = (acpi_table_header *)th;
	sfi_table_key any = {};
	u32 n = xsdt->length >= sizeof(*xsdt) ? (xsdt->length - sizeof(*xsdt)) / 8 : 0;
	for (u32 i = 0; i < n; i++) {
		u64 pa;
		memcpy(&pa, (u8 *)xsdt + sizeof(*xsdt) + i * 8, 8);
		if (sfi_check_table(pa, &any)) {
			disable_sfi();
			return -1;
		}
	}
	return 0;
}

}  // namespace

extern "C" {

u32 sfi_num_entries(const sfi_table_header *table, u32 entry_size)
{
	if (table->len < sizeof(sfi_table_header))
		return 0;
	return (table->len - sizeof(sfi_table_header)) / entry_size;
}

int sfi_verify_table(sfi_table_header *table)
{
	if (table->len > SFI_MAX_TABLE_LEN) {
		printk(KERN_ERR "SFI: Invalid table length 0x%x\n", table->len);
		return -1;
	}
	if (table->len < sizeof(sfi_table_header)) {
		printk(KERN_ERR "SFI: Invalid table length 0x%x\n", table->len);
		return -1;
	}
	u8 sum = 0;
	for (u32 i = 0; i < table->len; i++)
		sum = (u8)(sum + ((const u8 *)table)[i]);
	if (sum) {
		printk(KERN_ERR "SFI: Checksum %2.2X should be %2.2X\n", table->csum, (u8)(table->csum - sum));
		return -1;
	}
	return 0;
}

sfi_table_header *sfi_map_table(u64 pa)
{
	sfi_table_header *th;
	bool own_header = false;
	if (syst_va && pa >= syst_pa && pa + sizeof(*th) <= syst_pa + syst_len) {
		th = (sfi_table_header *)((u8 *)syst_va + (pa - syst_pa));
	} else {
		th = (sfi_table_header *)sfi_map_memory(pa, sizeof(*th));
		own_header = true;
	}
	if (!th)
		return nullptr;
	u32 length = th->len;
	if (length > SFI_MAX_TABLE_LEN || length < sizeof(*th)) {
		if (own_header)
			sfi_unmap_memory(th, sizeof(*th));
		return nullptr;
	}
	if (on_same_page(pa, pa + length))
		return th;
	if (own_header)
		sfi_unmap_memory(th, sizeof(*th));
	return (sfi_table_header *)sfi_map_memory(pa, length);
}

void sfi_unmap_table(sfi_table_header *th)
{
	if (!th)
		return;
	// Tables inside the SYST's own mapping stay mapped with it.
	if (syst_va && (u8 *)th >= (u8 *)syst_va && (u8 *)th < (u8 *)syst_va + syst_len)
		return;
	bool fits_page = on_same_page((unsigned long)th, (unsigned long)th + th->len);
	sfi_unmap_memory(th, fits_page ? sizeof(*th) : th->len);
}

sfi_table_header *sfi_get_table(sfi_table_key *key)
{
	if (sfi_disabled || !syst_va)
		return nullptr;
	for (u32 i = 0; i < syst_entries(); i++) {
		sfi_table_header *th = sfi_check_table(syst_va->pentry[i], key);
		if (!IS_ERR(th) && th)
			return th;
	}
	return nullptr;
}

void sfi_put_table(sfi_table_header *table) { sfi_unmap_table(table); }

int sfi_table_parse(const char *signature, const char *oem_id, const char *oem_table_id,
		    sfi_table_handler handler)
{
	if (sfi_disabled || !handler || !signature)
		return -EINVAL;
	sfi_table_key key = {signature, oem_id, oem_table_id};
	sfi_table_header *table = sfi_get_table(&key);
	if (!table)
		return -EINVAL;
	int ret = handler(table);
	sfi_put_table(table);
	return ret;
}

int sfi_acpi_table_parse(const char *signature, const char *oem_id, const char *oem_table_id,
			 int (*handler)(void *acpi_table))
{
	if (sfi_disabled || !xsdt_va)
		return -1;
	u32 n = xsdt_va->length >= sizeof(*xsdt_va) ? (xsdt_va->length - sizeof(*xsdt_va)) / 8 : 0;
	sfi_table_key key = {signature, oem_id, oem_table_id};
	for (u32 i = 0; i < n; i++) {
		u64 pa;
		memcpy(&pa, (u8 *)xsdt_va + sizeof(*xsdt_va) + i * 8, 8);
		sfi_table_header *th = sfi_check_table(pa, &key);
		if (th && !IS_ERR(th)) {
			int ret = handler(th);
			sfi_unmap_table(th);
			return ret;
		}
	}
	return -EINVAL;
}

void sfi_init(void)
{
	if (!acpi_disabled)
		disable_sfi();
	if (sfi_disabled)
		return;
	printk(KERN_INFO "SFI: Simple Firmware Interface v0.7 http://simplefirmware.org\n");
	if (sfi_find_syst()) {
		disable_sfi();
		return;
	}
	// The whole SYST (one page at most), until the permanent mapping.
	auto *h = (sfi_table_header *)sfi_map_memory(syst_pa, sizeof(sfi_table_header));
	if (!h) {
		disable_sfi();
		return;
	}
	syst_len = h->len;
	sfi_unmap_memory(h, sizeof(sfi_table_header));
	syst_va = (sfi_table_simple *)sfi_map_memory(syst_pa, syst_len);
	if (!syst_va || sfi_check_all()) {
		disable_sfi();
		return;
	}
	if (sfi_platform_init())
		disable_sfi();
}

void sfi_init_late(void)
{
	if (sfi_disabled || !syst_va)
		return;
	sfi_unmap_memory(syst_va, syst_len);
	sfi_use_ioremap = true;
	syst_va = (sfi_table_simple *)sfi_map_memory(syst_pa, syst_len);
	if (!syst_va) {
		disable_sfi();
		return;
	}
	sfi_table_parse(SFI_SIG_XSDT, nullptr, nullptr, [](sfi_table_header *th) { return sfi_acpi_parse_xsdt(th); });
	if (sfi_disabled)
		return;
	sfi_table_key xkey = {SFI_SIG_XSDT, nullptr, nullptr};
	xsdt_va = (acpi_table_header *)sfi_get_table(&xkey);
}

}  // extern "C"
