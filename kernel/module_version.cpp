// Whether a module was built for this kernel: its version magic, and the checksum it recorded
// for each symbol it imports against the one the exporter carries.
#include <quorv/errno.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/vermagic.h>

#include "module_internal.h"

// Module taint bits.

namespace {
const char vermagic[] = VERMAGIC_STRING;

// With checksums on every symbol the release may differ: only the options must match.
bool same_magic(const char *amagic, const char *bmagic, bool has_crcs)
{
	if (has_crcs) {
		amagic += strcspn(amagic, " ");
		bmagic += strcspn(bmagic, " ");
	}
	return strcmp(amagic, bmagic) == 0;
}
}  // namespace

extern "C" {

const char *get_modinfo(const Elf32_Shdr *sechdrs, unsigned int info, const char *tag)
{
	if (!info)
		return nullptr;
	// The file's checks ended the section with a NUL, so every string ends inside it.
	const char *p = (const char *)sechdrs[info].sh_addr;
	const char *end = p + sechdrs[info].sh_size;
	size_t taglen = strlen(tag);
	for (; p < end; p += strlen(p) + 1) {
		if (strncmp(p, tag, taglen) == 0 && p[taglen] == '=')
			return p + taglen + 1;
	}
	return nullptr;
}

int try_to_force_load(module *mod, const char *reason)
{
	if (!test_taint(TAINT_FORCED_MODULE))
		printk(KERN_WARNING "%s: %s: kernel tainted.\n", mod->name, reason);
	add_taint(TAINT_FORCED_MODULE);
	mod->taints |= 1U << MODULE_TAINT_FORCED_MODULE;
	return 0;
}

int check_modinfo(module *mod, const Elf32_Shdr *sechdrs, unsigned int infoindex,
		  unsigned int versindex)
{
	const char *modmagic = get_modinfo(sechdrs, infoindex, "vermagic");
	if (!modmagic) {
		int err = try_to_force_load(mod, "bad vermagic");
		if (err)
			return err;
	} else if (!same_magic(modmagic, vermagic, versindex != 0)) {
		printk(KERN_ERR "%s: version magic '%s' should be '%s'\n", mod->name, modmagic, vermagic);
		return -ENOEXEC;
	}
	if (get_modinfo(sechdrs, infoindex, "staging")) {
		add_taint(TAINT_CRAP);
		mod->taints |= 1U << MODULE_TAINT_CRAP;
		printk(KERN_WARNING "%s: module is from the staging directory, the quality is unknown, "
				    "you have been warned.\n",
		       mod->name);
	}
	return 0;
}

int check_version(const Elf32_Shdr *sechdrs, unsigned int versindex, const char *symname,
		  module *mod, const unsigned long *crc)
{
	if (!crc)
		return 1;
	if (!versindex)
		return try_to_force_load(mod, symname) == 0;
	const modversion_info *versions = (const modversion_info *)sechdrs[versindex].sh_addr;
	unsigned int num = sechdrs[versindex].sh_size / sizeof(*versions);
	for (unsigned int i = 0; i < num; i++) {
		if (strcmp(versions[i].name, symname) != 0)
			continue;
		if (versions[i].crc == *crc)
			return 1;
		printk("%s: disagrees about version of symbol %s\n", mod->name, symname);
		return 0;
	}
	printk(KERN_WARNING "%s: no symbol version for %s\n", mod->name, symname);
	return 0;
}
}
