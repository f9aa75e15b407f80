// Binding a module's code to its symbols: the two relocation kinds of the module build, and
// the architecture's part of section preparation (nothing to prepare here).
#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {
int module_frob_arch_sections(Elf32_Ehdr *, Elf32_Shdr *, char *, module *) { return 0; }

int apply_relocate(Elf32_Shdr *sechdrs, const char *, unsigned int symindex, unsigned int relsec,
		   module *me)
{
	const Elf32_Shdr &relsh = sechdrs[relsec];
	const Elf32_Shdr &target = sechdrs[relsh.sh_info];
	const Elf32_Rel *rel = (const Elf32_Rel *)relsh.sh_addr;
	const Elf32_Sym *symtab = (const Elf32_Sym *)sechdrs[symindex].sh_addr;
	unsigned int nsyms = sechdrs[symindex].sh_size / sizeof(Elf32_Sym);
	for (unsigned int i = 0; i < relsh.sh_size / sizeof(*rel); i++) {
		// The file's checks bound both; a caller without them still writes nowhere else.
		if (ELF32_R_SYM(rel[i].r_info) >= nsyms || rel[i].r_offset > target.sh_size ||
		    target.sh_size - rel[i].r_offset < sizeof(u32))
			return -ENOEXEC;
		// Places inside instructions need not be aligned: copy the word in and out.
		unsigned char *place = (unsigned char *)(target.sh_addr + rel[i].r_offset);
		u32 value = symtab[ELF32_R_SYM(rel[i].r_info)].st_value, word;
		memcpy(&word, place, sizeof(word));
		switch (ELF32_R_TYPE(rel[i].r_info)) {
		case R_386_32:
			word += value;
			break;
		case R_386_PC32:
			word += value - (u32)(unsigned long)place;
			break;
		default:
			printk(KERN_ERR "module %s: Unknown relocation: %u\n", me->name,
			       ELF32_R_TYPE(rel[i].r_info));
			return -ENOEXEC;
		}
		memcpy(place, &word, sizeof(word));
	}
	return 0;
}

int apply_relocate_add(Elf32_Shdr *, const char *, unsigned int, unsigned int, module *me)
{
	printk(KERN_ERR "module %s: ADD RELOCATION unsupported\n", me->name);
	return -ENOEXEC;
}
}
