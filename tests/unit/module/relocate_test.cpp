// Relocations of a loaded module's sections: the two kinds the module build emits land their
// values, anything else is refused by name.
#include <cstring>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "module_image.h"

#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/module.h>

namespace {
using modimg::module_image;

// The fixture's sections given addresses as the loader gives them: inside the file copy,
// the text somewhere of its own.
struct placed {
	module_image img = modimg::build();
	unsigned char text[16];
	module mod = {};

	placed()
	{
		for (unsigned int i = 0; i < modimg::SEC_COUNT; i++)
			img.sec(i)->sh_addr = (u32)(unsigned long)img.at<unsigned char>(i);
		memcpy(text, img.at<unsigned char>(modimg::SEC_TEXT), sizeof(text));
		img.sec(modimg::SEC_TEXT)->sh_addr = (u32)(unsigned long)text;
		img.sym(2)->st_value = 0xc0100000;  // printk
		img.sym(3)->st_value = 0xd0802040;  // counter
		strcpy(mod.name, "fixture");
	}
	int relocate() { return apply_relocate(img.sec(0), nullptr, modimg::SEC_SYMTAB, modimg::SEC_REL_TEXT, &mod); }
	u32 word(size_t off)
	{
		u32 w;
		memcpy(&w, text + off, 4);
		return w;
	}
};

TEST(ModuleRelocate, AbsoluteAndPcRelativeLand)
{
	placed p;
	ASSERT_EQ(p.relocate(), 0);
	EXPECT_EQ(p.word(1), 0xc0100000u - (u32)(unsigned long)(p.text + 1));
	EXPECT_EQ(p.word(6), 0xd0802040u);
}

TEST(ModuleRelocate, OtherKindsAreRefusedByName)
{
	placed p;
	p.img.rel(1)->r_info = 3 << 8 | 10;  // a GOT-relative kind
	EXPECT_EQ(p.relocate(), -ENOEXEC);
	EXPECT_NE(host_log().find("module fixture: Unknown relocation: 10\n"), std::string::npos) << host_log();

	EXPECT_EQ(apply_relocate_add(p.img.sec(0), nullptr, modimg::SEC_SYMTAB, modimg::SEC_REL_TEXT, &p.mod), -ENOEXEC);
	EXPECT_NE(host_log().find("module fixture: ADD RELOCATION unsupported\n"), std::string::npos);
}

// A place past the section's end is refused, not written: the word after the text stays.
TEST(ModuleRelocate, PlaceOutsideTheSectionIsNotWritten)
{
	placed p;
	p.img.sec(modimg::SEC_TEXT)->sh_size = 8;
	EXPECT_EQ(p.relocate(), -ENOEXEC);
	EXPECT_EQ(p.word(6), 0u);
}
}  // namespace
