// The loader's checks on a module file: a sound file passes, and a file lying in any field the
// loader follows is refused with -ENOEXEC before anything reads past it.
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "module_image.h"

#include <quorv/elf.h>
#include <quorv/errno.h>
#include <quorv/module.h>

namespace {
using modimg::module_image;

// The checks read only the bytes they are given: a copy of exactly the file's length.
int check(const module_image &img, size_t len)
{
	std::vector<unsigned char> copy(img.bytes.begin(), img.bytes.begin() + len);
	return module_check_image(copy.data(), copy.size());
}

TEST(ModuleCheck, SoundFilePasses)
{
	module_image img = modimg::build();
	EXPECT_EQ(module_check_image(img.bytes.data(), img.bytes.size()), 0);
}

TEST(ModuleCheck, EveryTruncationIsRefused)
{
	module_image img = modimg::build();
	for (size_t len = 0; len < img.bytes.size(); len++)
		EXPECT_EQ(check(img, len), -ENOEXEC) << "length " << len;
}

struct lie {
	const char *what;
	std::function<void(module_image &)> apply;
};

const lie lies[] = {
	{"magic", [](module_image &m) { m.hdr()->e_ident[1] = 'e'; }},
	{"type", [](module_image &m) { m.hdr()->e_type = 2; }},
	{"machine", [](module_image &m) { m.hdr()->e_machine = 62; }},
	{"section header size", [](module_image &m) { m.hdr()->e_shentsize = 64; }},
	{"section table wraps", [](module_image &m) { m.hdr()->e_shoff = 0xfffffff0u; }},
	{"section count past the file", [](module_image &m) { m.hdr()->e_shnum = 0xffff; }},
	{"section offset wraps",
	 [](module_image &m) {
		 m.sec(modimg::SEC_TEXT)->sh_offset = 0xfffffff0u;
		 m.sec(modimg::SEC_TEXT)->sh_size = 0x20;
	 }},
	{"section table over the file header", [](module_image &m) { m.hdr()->e_shoff = 12; }},
	{"section over the file header", [](module_image &m) { m.sec(modimg::SEC_TEXT)->sh_offset = 0; }},
	{"section over the section table",
	 [](module_image &m) { m.sec(modimg::SEC_TEXT)->sh_offset = m.hdr()->e_shoff + sizeof(Elf32_Shdr); }},
	{"section size past the file", [](module_image &m) { m.sec(modimg::SEC_TEXT)->sh_size = 0x100000; }},
	{"null section allocated", [](module_image &m) { m.sec(0)->sh_flags = SHF_ALLOC; }},
	{"alignment not a power of two", [](module_image &m) { m.sec(modimg::SEC_TEXT)->sh_addralign = 12; }},
	{"name table index", [](module_image &m) { m.hdr()->e_shstrndx = modimg::SEC_COUNT; }},
	{"name table without bytes", [](module_image &m) { m.sec(modimg::SEC_SHSTRTAB)->sh_type = SHT_NOBITS; }},
	{"name table unterminated", [](module_image &m) { m.sec(modimg::SEC_SHSTRTAB)->sh_size -= 1; }},
	{"section name", [](module_image &m) { m.sec(modimg::SEC_TEXT)->sh_name = 0x7fffffff; }},
	{"symbol string table link", [](module_image &m) { m.sec(modimg::SEC_SYMTAB)->sh_link = 200; }},
	{"symbol string table unterminated", [](module_image &m) { m.sec(modimg::SEC_STRTAB)->sh_size -= 1; }},
	{"symbol table size", [](module_image &m) { m.sec(modimg::SEC_SYMTAB)->sh_size -= 4; }},
	{"symbol name", [](module_image &m) { m.sym(1)->st_name = 0x10000; }},
	{"symbol section", [](module_image &m) { m.sym(1)->st_shndx = modimg::SEC_COUNT; }},
	{"symbol reserved section", [](module_image &m) { m.sym(1)->st_shndx = 0xff00; }},
	{"relocation symbol", [](module_image &m) { m.rel(0)->r_info = 4 << 8 | R_386_PC32; }},
	{"relocation place past its section", [](module_image &m) { m.rel(1)->r_offset = 13; }},
	{"relocation place wraps", [](module_image &m) { m.rel(1)->r_offset = 0xfffffffeu; }},
	{"relocation table size", [](module_image &m) { m.sec(modimg::SEC_REL_TEXT)->sh_size = 12; }},
	{"record size", [](module_image &m) { m.sec(modimg::SEC_THIS_MODULE)->sh_size = 348; }},
	{"record name unterminated",
	 [](module_image &m) { memset(m.at<char>(modimg::SEC_THIS_MODULE, offsetof(module, name)), 'a', MODULE_NAME_LEN); }},
	{"modinfo unterminated", [](module_image &m) { m.sec(modimg::SEC_MODINFO)->sh_size -= 1; }},
	{"versions size", [](module_image &m) { m.sec(modimg::SEC_VERSIONS)->sh_size = 60; }},
	{"versions name unterminated",
	 [](module_image &m) { memset(m.at<modversion_info>(modimg::SEC_VERSIONS)->name, 'x', MODULE_NAME_LEN); }},
};

TEST(ModuleCheck, EveryLyingFieldIsRefused)
{
	for (const lie &l : lies) {
		module_image img = modimg::build();
		l.apply(img);
		EXPECT_EQ(module_check_image(img.bytes.data(), img.bytes.size()), -ENOEXEC) << l.what;
	}
}

// A relocation against a section the loader does not place is not followed, so not checked.
TEST(ModuleCheck, RelocationsOfUnplacedSectionsAreNotRead)
{
	module_image img = modimg::build();
	img.sec(modimg::SEC_TEXT)->sh_flags = 0;
	img.rel(1)->r_offset = 0xfffffffeu;
	EXPECT_EQ(module_check_image(img.bytes.data(), img.bytes.size()), 0);
}
}  // namespace
