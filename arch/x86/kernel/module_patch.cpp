// The module loader's architecture hooks for patching: a module's alternatives, lock table and
// paravirt sites are applied after relocation and before its init function runs. The records
// come from the file, so each must describe code inside the module before any byte is changed.
#include <asm/alternative.h>
#include <asm/paravirt_types.h>
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/string.h>

namespace {

const Elf32_Shdr *find_section(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, const char *name)
{
	if (hdr->e_shstrndx >= hdr->e_shnum)
		return nullptr;
	const Elf32_Shdr *names = &sechdrs[hdr->e_shstrndx];
	size_t len = strlen(name) + 1;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		if (sechdrs[i].sh_name >= names->sh_size || names->sh_size - sechdrs[i].sh_name < len)
			continue;
		if (memcmp((const char *)hdr + names->sh_offset + sechdrs[i].sh_name, name, len) == 0)
			return &sechdrs[i];
	}
	return nullptr;
}

bool range_in(unsigned long addr, unsigned long len, const void *base, unsigned long size)
{
	unsigned long start = (unsigned long)base;
	return base && addr >= start && addr - start <= size && len <= size - (addr - start);
}

// Code the module may patch: the text at the start of its core or init area.
bool in_module_text(const module *mod, unsigned long addr, unsigned long len)
{
	return range_in(addr, len, mod->module_core, mod->core_text_size) ||
	       range_in(addr, len, mod->module_init, mod->init_text_size);
}

bool in_module(const module *mod, unsigned long addr, unsigned long len)
{
	return range_in(addr, len, mod->module_core, mod->core_size) ||
	       range_in(addr, len, mod->module_init, mod->init_size);
}

// The alternatives: whole 12-byte records, the last one possibly without its padding byte.
int check_alternatives(const module *mod, const alt_instr *start, unsigned long size)
{
	if (size % sizeof(alt_instr) != 0 && size % sizeof(alt_instr) != sizeof(alt_instr) - 1)
		return -ENOEXEC;
	for (const alt_instr *a = start; a < start + (size + 1) / sizeof(alt_instr); a++) {
		if (a->instrlen > MAX_PATCH_LEN || a->replacementlen > a->instrlen)
			return -ENOEXEC;
		if (!in_module_text(mod, (unsigned long)a->instr, a->instrlen) ||
		    !in_module(mod, (unsigned long)a->replacement, a->replacementlen))
			return -ENOEXEC;
	}
	return 0;
}

int check_paravirt(const module *mod, const paravirt_patch_site *start, unsigned long size)
{
	if (size % sizeof(paravirt_patch_site) != 0)
		return -ENOEXEC;
	for (const paravirt_patch_site *p = start; p < start + size / sizeof(*p); p++) {
		if (p->len > MAX_PATCH_LEN || !in_module_text(mod, (unsigned long)p->instr, p->len))
			return -ENOEXEC;
	}
	return 0;
}

} // namespace

extern "C" {

int module_finalize(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, module *mod)
{
	const Elf32_Shdr *text = find_section(hdr, sechdrs, ".text");
	const Elf32_Shdr *alt = find_section(hdr, sechdrs, ".altinstructions");
	const Elf32_Shdr *locks = find_section(hdr, sechdrs, ".smp_locks");
	const Elf32_Shdr *para = find_section(hdr, sechdrs, ".parainstructions");

	// Every record is checked before the first byte changes: a refused module leaves no trace.
	if (alt && check_alternatives(mod, (const alt_instr *)alt->sh_addr, alt->sh_size))
		return -ENOEXEC;
	if (para && check_paravirt(mod, (const paravirt_patch_site *)para->sh_addr, para->sh_size))
		return -ENOEXEC;
	if (locks && locks->sh_size % sizeof(u32) != 0)
		return -ENOEXEC;
	if (text && !in_module_text(mod, text->sh_addr, text->sh_size))
		return -ENOEXEC;

	if (alt) {
		alt_instr *start = (alt_instr *)alt->sh_addr;
		apply_alternatives(start, start + (alt->sh_size + 1) / sizeof(alt_instr));
	}
	if (locks && text) {
		u8 *tseg = (u8 *)text->sh_addr;
		u32 *lseg = (u32 *)locks->sh_addr;
		alternatives_smp_module_add(mod, mod->name, lseg, lseg + locks->sh_size / sizeof(u32), tseg,
					    tseg + text->sh_size);
	}
	if (para) {
		paravirt_patch_site *start = (paravirt_patch_site *)para->sh_addr;
		apply_paravirt(start, start + para->sh_size / sizeof(*start));
	}
	return module_bug_finalize(hdr, sechdrs, mod);
}

void module_arch_cleanup(module *mod)
{
	alternatives_smp_module_del(mod);
	module_bug_cleanup(mod);
}

} // extern "C"
