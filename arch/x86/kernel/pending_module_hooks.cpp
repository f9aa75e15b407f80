// The architecture's finishing step for a loaded module until code patching can apply a
// module's alternatives, lock prefixes and paravirt sites: only its BUG table is taken.
#include <quorv/elf.h>
#include <quorv/module.h>

extern "C" {
int module_finalize(const Elf32_Ehdr *hdr, const Elf32_Shdr *sechdrs, module *me)
{
	return module_bug_finalize(hdr, sechdrs, me);
}

void module_arch_cleanup(module *mod) { module_bug_cleanup(mod); }
}
