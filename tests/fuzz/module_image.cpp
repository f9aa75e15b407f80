// Mutated module files through the loader's checks: a file they pass is then walked as the
// loader walks it (section names, symbol names and sections, relocations applied in place),
// and nothing may be read or written outside the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <quorv/elf.h>
#include <quorv/module.h>
#include <quorv/string.h>

namespace {
// What the loader reads once the checks pass; relocations land inside the copy itself.
void walk(unsigned char *image)
{
	Elf32_Ehdr *hdr = (Elf32_Ehdr *)image;
	Elf32_Shdr *sechdrs = (Elf32_Shdr *)(image + hdr->e_shoff);
	const char *secstrings = (const char *)image + sechdrs[hdr->e_shstrndx].sh_offset;
	unsigned int symindex = 0;
	size_t total = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		total += strlen(secstrings + sechdrs[i].sh_name);
		// A section without bytes in the file has none to relocate either.
		sechdrs[i].sh_addr = sechdrs[i].sh_type == SHT_NOBITS ? 0 : (u32)(unsigned long)(image + sechdrs[i].sh_offset);
		if (sechdrs[i].sh_type == SHT_SYMTAB)
			symindex = i;
	}
	if (!symindex)
		return;
	const Elf32_Sym *syms = (const Elf32_Sym *)sechdrs[symindex].sh_addr;
	const char *strtab = (const char *)sechdrs[sechdrs[symindex].sh_link].sh_addr;
	for (unsigned int i = 1; i < sechdrs[symindex].sh_size / sizeof(Elf32_Sym); i++) {
		total += strlen(strtab + syms[i].st_name);
		if (syms[i].st_shndx < hdr->e_shnum)
			total += sechdrs[syms[i].st_shndx].sh_flags;
	}
	module mod = {};
	strcpy(mod.name, "fuzz");
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		unsigned int info = sechdrs[i].sh_info;
		if (sechdrs[i].sh_type != SHT_REL || info >= hdr->e_shnum || !(sechdrs[info].sh_flags & SHF_ALLOC) ||
		    sechdrs[info].sh_type == SHT_NOBITS)
			continue;
		apply_relocate(sechdrs, strtab, symindex, i, &mod);
	}
	__asm__ volatile("" : : "r"(total));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An exact-size copy, so the sanitizer sees a read one byte past the file.
	unsigned char *image = new unsigned char[size ? size : 1];
	memcpy(image, data, size);
	if (module_check_image(image, size) == 0)
		walk(image);
	delete[] image;
	return 0;
}
