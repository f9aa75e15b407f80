// Registering a module's BUG table found among the section headers of its object.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorv/elf.h>
#include <quorv/module.h>

namespace {

// A module object in memory: the header followed by the section-name table.
struct module_object {
	std::vector<unsigned char> image;
	std::vector<Elf32_Shdr> sections;

	// names[i] is section i's name; a name of nullptr gets an offset past the name table.
	module_object(const std::vector<const char *> &names, bug_entry *bugs, unsigned nbytes)
	{
		std::string strtab(1, '\0');
		sections.resize(names.size() + 1);
		for (size_t i = 1; i < names.size(); i++) {
			sections[i].sh_name = names[i] ? strtab.size() : 0x10000;
			if (names[i])
				strtab += std::string(names[i]) + '\0';
			if (names[i] && !strcmp(names[i], "__bug_table")) {
				sections[i].sh_addr = (Elf32_Addr)(unsigned long)bugs;
				sections[i].sh_size = nbytes;
			}
		}
		size_t shstr = names.size();
		sections[shstr].sh_name = strtab.size();
		strtab += ".shstrtab";  // the name table ends without a terminator
		sections[shstr].sh_offset = sizeof(Elf32_Ehdr);
		sections[shstr].sh_size = strtab.size();
		image.resize(sizeof(Elf32_Ehdr) + strtab.size());
		memcpy(image.data() + sizeof(Elf32_Ehdr), strtab.data(), strtab.size());
		hdr()->e_shnum = sections.size();
		hdr()->e_shstrndx = shstr;
	}
	Elf32_Ehdr *hdr() { return (Elf32_Ehdr *)image.data(); }
	int finalize(module *m) { return module_bug_finalize(hdr(), sections.data(), m); }
};

TEST(module_bug_finalize, FindsTheBugTableByNameAndListsTheModuleFirst)
{
	bug_entry bugs[2] = {};
	module_object obj({nullptr, ".text", "__bug_tablex", "__bug_table", ".data"}, bugs, 2 * 12 + 5);
	module a{}, b{};
	ASSERT_EQ(obj.finalize(&a), 0);
	EXPECT_EQ(a.bug_table, bugs);
	EXPECT_EQ(a.num_bugs, 2u);
	ASSERT_EQ(obj.finalize(&b), 0);
	EXPECT_EQ(module_bug_list.next, &b.bug_list);
	EXPECT_EQ(b.bug_list.next, &a.bug_list);
	module_bug_cleanup(&a);
	module_bug_cleanup(&b);
	EXPECT_TRUE(list_empty(&module_bug_list));
}

TEST(module_bug_finalize, ModuleWithoutATableGetsNone)
{
	bug_entry stale[1] = {};
	const std::vector<std::vector<const char *>> objects = {
		{nullptr, ".text", ".data"},
		{nullptr, ".text", nullptr},  // a name offset outside the name table
		{nullptr},                    // the name table is the only section
	};
	for (const auto &names : objects) {
		module_object obj(names, nullptr, 0);
		module m{};
		m.bug_table = stale;
		m.num_bugs = 1;
		ASSERT_EQ(obj.finalize(&m), 0);
		EXPECT_EQ(m.bug_table, nullptr);
		EXPECT_EQ(m.num_bugs, 0u);
		EXPECT_EQ(module_bug_list.next, &m.bug_list);
		module_bug_cleanup(&m);
	}
}

} // namespace
