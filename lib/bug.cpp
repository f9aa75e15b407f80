// The BUG table: which ud2 traps are BUG or WARN sites, with their file and line, and the
// report printed when one traps.
#include <asm/sections.h>
#include <quorv/bug.h>
#include <quorv/elf.h>
#include <quorv/module.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {
const bug_entry *find_bug_in(const bug_entry *table, unsigned int n, unsigned long bugaddr)
{
	for (unsigned int i = 0; i < n; i++) {
		if (table[i].bug_addr == bugaddr)
			return &table[i];
	}
	return nullptr;
}

// Whether section i is called name; a name offset outside the name table matches nothing.
bool elf_section_named(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, unsigned int i, const char *name)
{
	if (hdr->e_shstrndx >= hdr->e_shnum)
		return false;
	const Elf32_Shdr *names = &sechdrs[hdr->e_shstrndx];
	size_t len = strlen(name) + 1;
	if (sechdrs[i].sh_name >= names->sh_size || names->sh_size - sechdrs[i].sh_name < len)
		return false;
	return memcmp((const char *)hdr + names->sh_offset + sechdrs[i].sh_name, name, len) == 0;
}
}

extern "C" {

// Module tables are walked without a lock: this runs in a trap, where a lock could be held
// by the code that trapped.
const bug_entry *find_bug(unsigned long bugaddr)
{
	const bug_entry *bug = find_bug_in(__start___bug_table, __stop___bug_table - __start___bug_table, bugaddr);
	if (bug)
		return bug;
	for (module *mod : list_entries(&module_bug_list, &module::bug_list)) {
		bug = find_bug_in(mod->bug_table, mod->num_bugs, bugaddr);
		if (bug)
			return bug;
	}
	return nullptr;
}

int module_bug_finalize(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, module *mod)
{
	mod->bug_table = nullptr;
	mod->num_bugs = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		if (!elf_section_named(hdr, sechdrs, i, "__bug_table"))
			continue;
		mod->bug_table = (bug_entry *)sechdrs[i].sh_addr;
		mod->num_bugs = sechdrs[i].sh_size / sizeof(bug_entry);
		break;
	}
	list_add(&mod->bug_list, &module_bug_list);
	return 0;
}

void module_bug_cleanup(module *mod)
{
	list_del(&mod->bug_list);
}

bug_trap_type report_bug(unsigned long bugaddr, pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;

	const bug_entry *bug = find_bug(bugaddr);
	printk(KERN_EMERG "------------[ cut here ]------------\n");

	const char *file = bug ? bug->file : nullptr;
	unsigned line = bug ? bug->line : 0;
	if (bug && (bug->flags & BUGFLAG_WARNING)) {
		if (file)
			printk(KERN_ERR "Badness at %s:%u\n", file, line);
		else
			printk(KERN_ERR "Badness at %p [verbose debug info unavailable]\n", (void *)bugaddr);
		show_regs(regs);
		add_taint(TAINT_WARN);
		return BUG_TRAP_TYPE_WARN;
	}

	if (file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	else
		printk(KERN_CRIT "Kernel BUG at %p [verbose debug info unavailable]\n", (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}
}
