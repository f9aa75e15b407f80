// Where a module's sections go: code, read-only data, writable data and the rest in the core
// area, ".init" sections likewise in the init area, and the trimmed symbol table kept after
// the init area is freed.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/string.h>

#include "module_internal.h"

namespace {

// An area offset must stay below the init mark bit.
constexpr u64 area_limit = INIT_OFFSET_MASK;

bool place(unsigned int *size, Elf32_Shdr *s, unsigned long mark)
{
	u64 align = s->sh_addralign ? s->sh_addralign : 1;
	u64 off = ((u64)*size + align - 1) & ~(align - 1);
	if (off + s->sh_size >= area_limit)
		return false;
	s->sh_entsize = (u32)off | mark;
	*size = (unsigned int)(off + s->sh_size);
	return true;
}

bool is_init(const char *name) { return strncmp(name, ".init", 5) == 0; }

const Elf32_Word masks[4][2] = {
	{SHF_EXECINSTR | SHF_ALLOC, 0},
	{SHF_ALLOC, SHF_WRITE},
	{SHF_WRITE | SHF_ALLOC, 0},
	{SHF_ALLOC, 0},
};

int layout_area(const Elf32_Ehdr *hdr, Elf32_Shdr *sechdrs, const char *secstrings, bool init,
		unsigned int *size, unsigned int *text_size)
{
	for (unsigned int m = 0; m < 4; m++) {
		for (unsigned int i = 0; i < hdr->e_shnum; i++) {
			Elf32_Shdr *s = &sechdrs[i];
			if ((s->sh_flags & masks[m][0]) != masks[m][0] || (s->sh_flags & masks[m][1]) ||
			    s->sh_entsize != ~0UL || is_init(secstrings + s->sh_name) != init)
				continue;
			if (!place(size, s, init ? INIT_OFFSET_MASK : 0))
				return -ENOEXEC;
		}
		if (m == 0)
			*text_size = *size;
	}
	return 0;
}

bool is_core_symbol(const Elf32_Sym *sym, const Elf32_Shdr *sechdrs, unsigned int shnum)
{
	if (sym->st_shndx == SHN_UNDEF || sym->st_shndx >= shnum || !sym->st_name)
		return false;
	const Elf32_Shdr *sec = &sechdrs[sym->st_shndx];
	return (sec->sh_flags & (SHF_ALLOC | SHF_EXECINSTR)) == (SHF_ALLOC | SHF_EXECINSTR) &&
	       !(sec->sh_entsize & INIT_OFFSET_MASK);
}

char elf_type(const Elf32_Sym *sym, const Elf32_Shdr *sechdrs, const char *secstrings)
{
	if (ELF32_ST_BIND(sym->st_info) == STB_WEAK)
		return ELF32_ST_TYPE(sym->st_info) == STT_OBJECT ? 'v' : 'w';
	if (sym->st_shndx == SHN_UNDEF)
		return 'U';
	if (sym->st_shndx == SHN_ABS)
		return 'a';
	if (sym->st_shndx >= SHN_LORESERVE)
		return '?';
	const Elf32_Shdr *sec = &sechdrs[sym->st_shndx];
	if (sec->sh_flags & SHF_EXECINSTR)
		return 't';
	if ((sec->sh_flags & SHF_ALLOC) && sec->sh_type != SHT_NOBITS)
		return (sec->sh_flags & SHF_WRITE) ? 'd' : 'r';
	if (sec->sh_type == SHT_NOBITS)
		return 'b';
	if (strncmp(secstrings + sec->sh_name, ".debug", 6) == 0)
		return 'n';
	return '?';
}

// Set bits of strmap below bit n: a kept name's offset in the trimmed string table.
unsigned int kept_before(const unsigned long *strmap, unsigned int n)
{
	unsigned int count = 0;
	for (unsigned int i = 0; i < n; i++)
		count += test_bit(i, strmap);
	return count;
}

}  // namespace

extern "C" {

int layout_sections(module *mod, const Elf32_Ehdr *hdr, Elf32_Shdr *sechdrs, const char *secstrings)
{
	for (unsigned int i = 0; i < hdr->e_shnum; i++)
		sechdrs[i].sh_entsize = ~0UL;
	int err = layout_area(hdr, sechdrs, secstrings, false, &mod->core_size, &mod->core_text_size);
	if (!err)
		err = layout_area(hdr, sechdrs, secstrings, true, &mod->init_size, &mod->init_text_size);
	return err;
}

int layout_symtab(module *mod, Elf32_Shdr *sechdrs, unsigned int symindex, unsigned int strindex,
		  const Elf32_Ehdr *hdr, unsigned long *strmap, module_symtab_layout *out)
{
	Elf32_Shdr *symsect = &sechdrs[symindex];
	Elf32_Shdr *strsect = &sechdrs[strindex];
	symsect->sh_flags |= SHF_ALLOC;
	if (!place(&mod->init_size, symsect, INIT_OFFSET_MASK))
		return -ENOEXEC;
	const Elf32_Sym *sym = (const Elf32_Sym *)symsect->sh_addr;
	const char *strtab = (const char *)strsect->sh_addr;
	unsigned int nsrc = symsect->sh_size / sizeof(*sym), ndst = 1;
	for (unsigned int i = 1; i < nsrc; i++) {
		if (!is_core_symbol(&sym[i], sechdrs, hdr->e_shnum))
			continue;
		ndst++;
		// The checks ended the string table with a NUL, so every name ends inside it.
		for (unsigned int j = sym[i].st_name;; j++) {
			__set_bit(j, strmap);
			if (!strtab[j])
				break;
		}
	}
	u64 align = symsect->sh_addralign ? symsect->sh_addralign : 1;
	u64 symoffs = ((u64)mod->core_size + align - 1) & ~(align - 1);
	u64 stroffs = symoffs + (u64)ndst * sizeof(Elf32_Sym);
	strsect->sh_flags |= SHF_ALLOC;
	if (stroffs >= area_limit || !place(&mod->init_size, strsect, INIT_OFFSET_MASK))
		return -ENOEXEC;
	__set_bit(0, strmap);
	u64 end = stroffs + kept_before(strmap, strsect->sh_size);
	if (end >= area_limit)
		return -ENOEXEC;
	mod->core_size = (unsigned int)end;
	out->symoffs = (unsigned int)symoffs;
	out->stroffs = (unsigned int)stroffs;
	return 0;
}

void add_kallsyms(module *mod, Elf32_Shdr *sechdrs, unsigned int shnum, unsigned int symindex,
		  unsigned int strindex, const char *secstrings, const unsigned long *strmap,
		  const module_symtab_layout *where)
{
	mod->symtab = (Elf32_Sym *)sechdrs[symindex].sh_addr;
	mod->num_symtab = sechdrs[symindex].sh_size / sizeof(Elf32_Sym);
	mod->strtab = (char *)sechdrs[strindex].sh_addr;
	for (unsigned int i = 0; i < mod->num_symtab; i++)
		mod->symtab[i].st_info = elf_type(&mod->symtab[i], sechdrs, secstrings);

	Elf32_Sym *dst = (Elf32_Sym *)((char *)mod->module_core + where->symoffs);
	mod->core_symtab = dst;
	dst[0] = mod->symtab[0];
	unsigned int ndst = 1;
	for (unsigned int i = 1; i < mod->num_symtab; i++) {
		if (!is_core_symbol(&mod->symtab[i], sechdrs, shnum))
			continue;
		dst[ndst] = mod->symtab[i];
		dst[ndst].st_name = kept_before(strmap, mod->symtab[i].st_name);
		ndst++;
	}
	mod->core_num_syms = ndst;

	char *s = (char *)mod->module_core + where->stroffs;
	mod->core_strtab = s;
	*s++ = '\0';
	for (unsigned int i = 1; i < sechdrs[strindex].sh_size; i++) {
		if (test_bit(i, strmap))
			*s++ = mod->strtab[i];
	}
}
}
