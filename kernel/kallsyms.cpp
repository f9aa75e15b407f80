// The kernel symbol table: addresses in the image's text turned into a name with offset and
// size through the compressed table the build links in, names turned back into addresses, and
// the module loader asked about everything else.
#include <quorv/kallsyms.h>

#include <asm/sections.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

static_assert(sizeof(unsigned long) == 4, "the table holds 32-bit addresses and offsets");

namespace {

constexpr unsigned long MARKER_STRIDE = 256;  // records per marker

bool in_text(unsigned long addr, const char *start, const char *end)
{
	return addr >= (unsigned long)start && addr <= (unsigned long)end;
}

// Core or init text. The gate area would count too, but in_gate_area_no_task is always 0 on
// this machine: no kernel symbol lives there.
bool is_ksym_addr(unsigned long addr)
{
	return in_text(addr, _stext, _etext) || in_text(addr, _sinittext, _einittext);
}

// Expands the record at byte offset off into result (at most maxlen bytes with the NUL),
// leaving out its first character, the type letter. Returns the offset of the next record.
unsigned long kallsyms_expand_symbol(unsigned long off, char *result, size_t maxlen)
{
	const u8 *data = &kallsyms_names[off];
	unsigned len = *data++;
	bool type_skipped = false;
	size_t n = 0;
	off += len + 1;
	while (len--) {
		for (const u8 *t = &kallsyms_token_table[kallsyms_token_index[*data++]]; *t; t++) {
			if (!type_skipped)
				type_skipped = true;
			else if (n + 1 < maxlen)
				result[n++] = (char)*t;
		}
	}
	result[n] = 0;
	return off;
}

// Whether the record at byte offset off spells name, compared as its expansion into a
// KSYM_NAME_LEN buffer would be: a lookup by name walks every record, and most differ within
// their first characters.
bool kallsyms_record_is(unsigned long off, const char *name)
{
	const u8 *data = &kallsyms_names[off];
	unsigned len = *data++;
	bool type_skipped = false;
	size_t n = 0;
	while (len--) {
		for (const u8 *t = &kallsyms_token_table[kallsyms_token_index[*data++]]; *t; t++) {
			if (!type_skipped) {
				type_skipped = true;
				continue;
			}
			if (n + 1 >= KSYM_NAME_LEN)
				return name[n] == 0;
			if (name[n] != (char)*t)
				return false;
			n++;
		}
	}
	return name[n] == 0;
}

// Byte offset of record pos: from its marker, at most 255 records to skip.
unsigned long get_symbol_offset(unsigned long pos)
{
	unsigned long off = kallsyms_markers[pos / MARKER_STRIDE];
	for (unsigned long i = 0; i < pos % MARKER_STRIDE; i++)
		off += kallsyms_names[off] + 1;
	return off;
}

// Index of the symbol holding addr (a kernel text address): the first alias of the last
// address not above it. -1 when the table is empty or starts above addr.
long get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	const unsigned long n = kallsyms_num_syms;
	if (!n || addr < kallsyms_addresses[0])
		return -1;

	unsigned long low = 0, high = n;
	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;
		if (kallsyms_addresses[mid] <= addr)
			low = mid;
		else
			high = mid;
	}
	while (low > 0 && kallsyms_addresses[low - 1] == kallsyms_addresses[low])
		low--;

	const unsigned long start = kallsyms_addresses[low];
	unsigned long end = 0;
	for (unsigned long i = low + 1; i < n; i++) {
		if (kallsyms_addresses[i] > start) {
			end = kallsyms_addresses[i];
			break;
		}
	}
	if (!end)
		end = in_text(addr, _sinittext, _einittext) ? (unsigned long)_einittext
							    : (unsigned long)_etext;
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return (long)low;
}

}  // namespace

extern "C" {

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	namebuf[KSYM_NAME_LEN - 1] = 0;
	namebuf[0] = 0;
	if (!is_ksym_addr(addr))
		return module_address_lookup(addr, symbolsize, offset, modname, namebuf);

	long pos = get_symbol_pos(addr, symbolsize, offset);
	if (pos < 0)
		return nullptr;
	kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN);
	if (modname)
		*modname = nullptr;
	return namebuf;
}

int lookup_symbol_name(unsigned long addr, char *symname)
{
	symname[0] = 0;
	symname[KSYM_NAME_LEN - 1] = 0;
	if (!is_ksym_addr(addr))
		return lookup_module_symbol_name(addr, symname);

	long pos = get_symbol_pos(addr, nullptr, nullptr);
	if (pos < 0)
		return -ERANGE;
	kallsyms_expand_symbol(get_symbol_offset(pos), symname, KSYM_NAME_LEN);
	return 0;
}

int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			char *modname, char *name)
{
	name[0] = 0;
	name[KSYM_NAME_LEN - 1] = 0;
	if (!is_ksym_addr(addr))
		return lookup_module_symbol_attrs(addr, size, offset, modname, name);

	modname[0] = 0;
	long pos = get_symbol_pos(addr, size, offset);
	if (pos < 0)
		return -ERANGE;
	kallsyms_expand_symbol(get_symbol_offset(pos), name, KSYM_NAME_LEN);
	return 0;
}

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];
	if (is_ksym_addr(addr))
		return get_symbol_pos(addr, symbolsize, offset) >= 0;
	return !!module_address_lookup(addr, symbolsize, offset, nullptr, namebuf);
}

unsigned long kallsyms_lookup_name(const char *name)
{
	unsigned long off = 0;
	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		if (kallsyms_record_is(off, name))
			return kallsyms_addresses[i];
		off += kallsyms_names[off] + 1;
	}
	return module_kallsyms_lookup_name(name);
}

int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, module *mod, unsigned long addr),
			    void *data)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned long off = 0;
	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		int ret = fn(data, namebuf, nullptr, kallsyms_addresses[i]);
		if (ret)
			return ret;
	}
	return module_kallsyms_on_each_symbol(fn, data);
}

unsigned long kallsyms_symbol_offset(unsigned long pos) { return get_symbol_offset(pos); }

char kallsyms_get_symbol_type(unsigned int off)
{
	// The letter is the first character of the record's first token.
	return (char)kallsyms_token_table[kallsyms_token_index[kallsyms_names[off + 1]]];
}

unsigned long kallsyms_read_symbol(unsigned long off, char *type, char *name)
{
	*type = kallsyms_get_symbol_type((unsigned int)off);
	return kallsyms_expand_symbol(off, name, KSYM_NAME_LEN);
}

int sprint_symbol(char *buffer, unsigned long address)
{
	char *modname;
	unsigned long offset, size;
	const char *name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address);

	if (name != buffer)
		strcpy(buffer, name);
	int len = (int)strlen(buffer);
	if (modname)
		len += sprintf(buffer + len, "+%#lx/%#lx [%s]", offset, size, modname);
	else
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	return len;
}

void __print_symbol(const char *fmt, unsigned long address)
{
	char buffer[KSYM_SYMBOL_LEN];
	sprint_symbol(buffer, address);
	printk(fmt, buffer);
}
}
