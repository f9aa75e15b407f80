// The module loader's architecture hooks.
#pragma once

struct Elf32_Ehdr;
struct Elf32_Shdr;
struct module;

extern "C" {
// Applies the module's alternatives, lock table and paravirt sites, then its BUG table:
// 0, or -ENOEXEC for a record that does not describe the module's own code.
int module_finalize(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, module *mod);
// Forgets the module's lock table and BUG table.
void module_arch_cleanup(module *mod);
}
