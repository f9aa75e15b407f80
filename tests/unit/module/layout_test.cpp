// Placing a module's sections in its areas and keeping the symbols of core code: the order of
// the passes, alignment, areas too large to mark, and the trimmed tables with their letters.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../../../kernel/module_internal.h"
#include "host_kernel.h"
#include "module_image.h"

#include <quorv/errno.h>

namespace {
using namespace modimg;

// The fixture as the loader has it before layout: sections at their file copies, the
// version and information sections no longer allocated.
struct loading {
	module_image img = build();
	module mod = {};
	const char *secstrings;
	unsigned long strmap[4] = {};

	loading()
	{
		for (unsigned int i = 0; i < SEC_COUNT; i++)
			img.sec(i)->sh_addr = (u32)(unsigned long)img.at<unsigned char>(i);
		img.sec(SEC_VERSIONS)->sh_flags &= ~SHF_ALLOC;
		img.sec(SEC_MODINFO)->sh_flags &= ~SHF_ALLOC;
		secstrings = img.at<char>(SEC_SHSTRTAB);
	}
	int layout() { return layout_sections(&mod, img.hdr(), img.sec(0), secstrings); }
};

TEST(ModuleLayout, CodeFirstThenDataAlignedAndInitMarked)
{
	loading l;
	ASSERT_EQ(l.layout(), 0);
	EXPECT_EQ(l.img.sec(SEC_TEXT)->sh_entsize, 0u);
	EXPECT_EQ(l.mod.core_text_size, 16u);
	EXPECT_EQ(l.img.sec(SEC_THIS_MODULE)->sh_entsize, 32u);  // aligned past the text
	EXPECT_EQ(l.img.sec(SEC_BSS)->sh_entsize, 32u + sizeof(module));
	EXPECT_EQ(l.mod.core_size, 32u + sizeof(module) + 64);
	EXPECT_EQ(l.img.sec(SEC_MODINFO)->sh_entsize, ~0u);
	EXPECT_EQ(l.img.sec(SEC_SYMTAB)->sh_entsize, ~0u);
}

TEST(ModuleLayout, InitSectionsGoToTheInitArea)
{
	loading l;
	// Rename the text section by overwriting the longest name in the name table.
	std::string names(l.secstrings, l.img.sec(SEC_SHSTRTAB)->sh_size);
	size_t off = names.find(".shstrtab");
	memcpy(l.img.at<char>(SEC_SHSTRTAB, off), ".init.a\0", 8);
	l.img.sec(SEC_TEXT)->sh_name = off;
	ASSERT_EQ(l.layout(), 0);
	EXPECT_EQ(l.img.sec(SEC_TEXT)->sh_entsize, INIT_OFFSET_MASK);
	EXPECT_EQ(l.mod.init_text_size, 16u);
	EXPECT_EQ(l.mod.core_text_size, 0u);
}

// Sizes that would wrap the area, or reach the init mark, are refused rather than laid over
// each other.
TEST(ModuleLayout, AreasThatCannotBeMarkedAreRefused)
{
	const u32 sizes[] = {0xffffffc0u, 0x80000000u, 0x7fffffe0u};
	for (u32 size : sizes) {
		loading l;
		l.img.sec(SEC_BSS)->sh_size = size;
		EXPECT_EQ(l.layout(), -ENOEXEC) << std::hex << size;
	}
}

TEST(ModuleLayout, CoreKeepsOnlyCodeSymbolsWithTheirLetters)
{
	loading l;
	ASSERT_EQ(l.layout(), 0);
	module_symtab_layout where;
	ASSERT_EQ(layout_symtab(&l.mod, l.img.sec(0), SEC_SYMTAB, SEC_STRTAB, l.img.hdr(), l.strmap, &where), 0);
	EXPECT_EQ(l.img.sec(SEC_SYMTAB)->sh_entsize & INIT_OFFSET_MASK, INIT_OFFSET_MASK);
	EXPECT_EQ(where.stroffs - where.symoffs, 2 * sizeof(Elf32_Sym));
	EXPECT_EQ(l.mod.core_size, where.stroffs + sizeof("\0init_module"));

	std::vector<unsigned char> core(l.mod.core_size);
	l.mod.module_core = core.data();
	add_kallsyms(&l.mod, l.img.sec(0), SEC_COUNT, SEC_SYMTAB, SEC_STRTAB, l.secstrings, l.strmap, &where);
	ASSERT_EQ(l.mod.num_symtab, 4u);
	EXPECT_EQ(l.mod.symtab[1].st_info, 't');
	EXPECT_EQ(l.mod.symtab[2].st_info, 'U');
	EXPECT_EQ(l.mod.symtab[3].st_info, 'b');
	ASSERT_EQ(l.mod.core_num_syms, 2u);
	EXPECT_STREQ(l.mod.core_strtab + l.mod.core_symtab[1].st_name, "init_module");
	EXPECT_EQ(l.mod.core_symtab[1].st_shndx, SEC_TEXT);
}
}  // namespace
