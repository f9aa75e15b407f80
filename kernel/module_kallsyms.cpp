// The module side of the symbol table: names of module code for oops reports and %pS, the
// symbols /proc/kallsyms lists after the image's, and names back into addresses.
#include <quorv/errno.h>
#include <quorv/kallsyms.h>
#include <quorv/rcupdate.h>
#include <quorv/string.h>

#include "module_internal.h"

namespace {

bool within(unsigned long addr, const void *start, unsigned long size)
{
	return (unsigned long)start <= addr && addr - (unsigned long)start < size;
}

// "$a", "$t" and "$d", alone or followed by a dot, mark code and data kinds, not places.
bool is_mapping_symbol(const char *name)
{
	return name[0] == '$' && strchr("atd", name[1]) && name[1] && (name[2] == '\0' || name[2] == '.');
}

// The symbol of mod holding addr: its name, with the size up to the next symbol (or the end
// of the code) and the offset of addr in it; null when the module has none below addr.
const char *get_ksymbol(module *mod, unsigned long addr, unsigned long *size, unsigned long *offset)
{
	unsigned int best = 0;
	unsigned long nextval;
	if (within(addr, mod->module_init, mod->init_size))
		nextval = (unsigned long)mod->module_init + mod->init_text_size;
	else
		nextval = (unsigned long)mod->module_core + mod->core_text_size;
	for (unsigned int i = 1; i < mod->num_symtab; i++) {
		const Elf32_Sym &s = mod->symtab[i];
		if (s.st_shndx == SHN_UNDEF || !mod->strtab[s.st_name] || is_mapping_symbol(mod->strtab + s.st_name))
			continue;
		if (s.st_value <= addr && (best == 0 || s.st_value > mod->symtab[best].st_value))
			best = i;
		if (s.st_value > addr && s.st_value < nextval)
			nextval = s.st_value;
	}
	if (!best)
		return nullptr;
	if (size)
		*size = nextval - mod->symtab[best].st_value;
	if (offset)
		*offset = addr - mod->symtab[best].st_value;
	return mod->strtab + mod->symtab[best].st_name;
}

bool exported_by(const kernel_symbol *start, unsigned int num, const char *name, unsigned long value)
{
	for (unsigned int i = 0; i < num; i++) {
		if (start[i].value == value && strcmp(start[i].name, name) == 0)
			return true;
	}
	return false;
}

bool is_exported(const char *name, unsigned long value, const module *mod)
{
	return exported_by(mod->syms, mod->num_syms, name, value) ||
	       exported_by(mod->unused_syms, mod->num_unused_syms, name, value);
}

unsigned long mod_find_symname(module *mod, const char *name)
{
	for (unsigned int i = 0; i < mod->num_symtab; i++) {
		if (mod->symtab[i].st_shndx != SHN_UNDEF && strcmp(name, mod->strtab + mod->symtab[i].st_name) == 0 &&
		    mod->symtab[i].st_info != 'U')
			return mod->symtab[i].st_value;
	}
	return 0;
}

}  // namespace

extern "C" {

const char *module_address_lookup(unsigned long addr, unsigned long *symbolsize,
				  unsigned long *offset, char **modname, char *namebuf)
{
	const char *ret = nullptr;
	module *mod = __module_address(addr);
	if (mod) {
		if (modname)
			*modname = mod->name;
		ret = get_ksymbol(mod, addr, symbolsize, offset);
		if (ret) {
			strlcpy(namebuf, ret, KSYM_NAME_LEN);
			ret = namebuf;
		}
	}
	return ret;
}

int lookup_module_symbol_name(unsigned long addr, char *symname)
{
	int ret = -ERANGE;
	module *mod = __module_address(addr);
	const char *sym = mod ? get_ksymbol(mod, addr, nullptr, nullptr) : nullptr;
	if (sym) {
		strlcpy(symname, sym, KSYM_NAME_LEN);
		ret = 0;
	}
	return ret;
}

int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			       char *modname, char *name)
{
	int ret = -ERANGE;
	module *mod = __module_address(addr);
	const char *sym = mod ? get_ksymbol(mod, addr, size, offset) : nullptr;
	if (sym) {
		if (modname)
			strlcpy(modname, mod->name, MODULE_NAME_LEN);
		if (name)
			strlcpy(name, sym, KSYM_NAME_LEN);
		ret = 0;
	}
	return ret;
}

int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name,
		       char *module_name, int *exported)
{
	for (module *mod : list_entries(&modules, &module::list)) {
		if (symnum < mod->num_symtab) {
			const Elf32_Sym &s = mod->symtab[symnum];
			*value = s.st_value;
			*type = (char)s.st_info;
			strlcpy(name, mod->strtab + s.st_name, KSYM_NAME_LEN);
			strlcpy(module_name, mod->name, MODULE_NAME_LEN);
			*exported = is_exported(name, *value, mod);
			return 0;
		}
		symnum -= mod->num_symtab;
	}
	return -ERANGE;
}

// "module:name" looks in that module only.
unsigned long module_kallsyms_lookup_name(const char *name)
{
	unsigned long ret = 0;
	const char *colon = strchr(name, ':');
	for (module *mod : list_entries(&modules, &module::list)) {
		if (colon) {
			if (strlen(mod->name) == (size_t)(colon - name) &&
			    strncmp(name, mod->name, colon - name) == 0) {
				ret = mod_find_symname(mod, colon + 1);
				break;
			}
		} else if ((ret = mod_find_symname(mod, name)) != 0) {
			break;
		}
	}
	return ret;
}

int module_kallsyms_on_each_symbol(int (*fn)(void *, const char *, module *, unsigned long), void *data)
{
	for (module *mod : list_entries(&modules, &module::list)) {
		for (unsigned int i = 0; i < mod->num_symtab; i++) {
			int ret = fn(data, mod->strtab + mod->symtab[i].st_name, mod, mod->symtab[i].st_value);
			if (ret)
				return ret;
		}
	}
	return 0;
}
}
