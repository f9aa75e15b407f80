// Relocation of the prelinked vDSO image: which addresses gain the base and which values stay,
// and images that are refused untouched.
#include <gtest/gtest.h>

#include <asm/vdso.h>
#include <quorv/elf.h>
#include <quorv/errno.h>

#include <cstring>
#include <vector>

namespace {
struct Sym {
	uint32_t name, value, size;
	uint8_t info, other;
	uint16_t shndx;
};
struct Dyn {
	int32_t tag;
	uint32_t val;
};

constexpr unsigned long kBase = 0xffffe000;

// A small image: header, two program headers (load, dynamic), the dynamic entries, a symbol
// table and two section headers (an allocated one and the symbol table).
struct Image {
	static constexpr uint32_t kPhoff = 64, kDynoff = 256, kSymoff = 512, kShoff = 768;
	std::vector<unsigned char> bytes = std::vector<unsigned char>(1024, 0);
	std::vector<Dyn> dyns;
	std::vector<Sym> syms;

	Image(std::vector<Dyn> d, std::vector<Sym> s) : dyns(std::move(d)), syms(std::move(s))
	{
		Elf32_Ehdr eh = {};
		memcpy(eh.e_ident, ELFMAG, SELFMAG);
		eh.e_type = ET_DYN;
		eh.e_machine = EM_386;
		eh.e_entry = 0x414;
		eh.e_phoff = kPhoff;
		eh.e_phentsize = sizeof(Elf32_Phdr);
		eh.e_phnum = 2;
		eh.e_shoff = kShoff;
		eh.e_shentsize = sizeof(Elf32_Shdr);
		eh.e_shnum = 2;
		memcpy(bytes.data(), &eh, sizeof(eh));
		Elf32_Phdr ph[2] = {};
		ph[0].p_type = PT_LOAD;
		ph[0].p_vaddr = 0;
		ph[0].p_filesz = 0x428;
		ph[1].p_type = PT_DYNAMIC;
		ph[1].p_offset = kDynoff;
		ph[1].p_vaddr = kDynoff;
		ph[1].p_filesz = (uint32_t)(dyns.size() * sizeof(Dyn));
		memcpy(bytes.data() + kPhoff, ph, sizeof(ph));
		memcpy(bytes.data() + kDynoff, dyns.data(), dyns.size() * sizeof(Dyn));
		memcpy(bytes.data() + kSymoff, syms.data(), syms.size() * sizeof(Sym));
		Elf32_Shdr sh[2] = {};
		sh[0].sh_type = 1;
		sh[0].sh_flags = 2;  // allocated
		sh[0].sh_addr = 0x400;
		sh[1].sh_type = 11;  // dynamic symbols
		sh[1].sh_offset = kSymoff;
		sh[1].sh_size = (uint32_t)(syms.size() * sizeof(Sym));
		memcpy(bytes.data() + kShoff, sh, sizeof(sh));
	}

	template <typename T> T at(uint32_t off) const
	{
		T v;
		memcpy(&v, bytes.data() + off, sizeof(v));
		return v;
	}
	Dyn dyn(size_t i) const { return at<Dyn>(kDynoff + (uint32_t)(i * sizeof(Dyn))); }
	Sym sym(size_t i) const { return at<Sym>(kSymoff + (uint32_t)(i * sizeof(Sym))); }
};

TEST(VdsoRelocate, AddressesGainTheBaseAndValuesStay)
{
	struct {
		int32_t tag;
		bool moved;
	} tags[] = {
		{4, true},            // hash table
		{5, true},            // string table
		{10, false},          // string table size
		{14, false},          // soname
		{32, true},           // first tag whose even values are addresses
		{33, false},          // odd
		{34, true},           // even
		{0x6ffffef5, true},   // address range
		{0x6ffffdf8, false},  // value range
		{0x6ffffff0, true},   // symbol versions
		{0x6ffffffc, true},   // version definitions
		{0x6ffffffd, false},  // version definition count
		{0x70000001, false},  // processor-specific: reported, left alone
	};
	std::vector<Dyn> dyns;
	for (const auto &t : tags)
		dyns.push_back({t.tag, 0x100});
	dyns.push_back({0, 0});
	dyns.push_back({4, 0x100});  // past the end marker: not walked
	Image img(dyns, {{0, 0, 0, 0, 0, 0}, {1, 0x414, 3, 0x12, 0, 5}, {2, 0, 0, 0x11, 0, 0xfff1},
			 {3, 0x20, 0, 0, 0, 0xff05}});

	ASSERT_EQ(vdso_relocate(img.bytes.data(), img.bytes.size(), kBase), 0);
	EXPECT_EQ(img.at<Elf32_Ehdr>(0).e_entry, kBase + 0x414);
	EXPECT_EQ(img.at<Elf32_Phdr>(Image::kPhoff).p_vaddr, kBase);
	EXPECT_EQ(img.at<Elf32_Phdr>(Image::kPhoff + sizeof(Elf32_Phdr)).p_vaddr, kBase + Image::kDynoff);
	for (size_t i = 0; i < std::size(tags); i++)
		EXPECT_EQ(img.dyn(i).val, tags[i].moved ? kBase + 0x100 : 0x100) << std::hex << tags[i].tag;
	EXPECT_EQ(img.dyn(std::size(tags) + 1).val, 0x100u);
	EXPECT_EQ(img.at<Elf32_Shdr>(Image::kShoff).sh_addr, kBase + 0x400);
	EXPECT_EQ(img.at<Elf32_Shdr>(Image::kShoff + sizeof(Elf32_Shdr)).sh_addr, 0u);
	EXPECT_EQ(img.sym(0).value, 0u);             // undefined
	EXPECT_EQ(img.sym(1).value, kBase + 0x414);  // in a section
	EXPECT_EQ(img.sym(2).value, 0u);             // absolute (the version name)
	EXPECT_EQ(img.sym(3).value, 0x20u);          // reserved index: reported, left alone
}

TEST(VdsoRelocate, ForeignOrTruncatedImagesAreLeftAlone)
{
	Image good({{0, 0}}, {});
	struct {
		const char *what;
		uint32_t off;
		std::vector<unsigned char> patch;
		size_t size;
	} cases[] = {
		{"no ELF magic", 0, {'x'}, 1024},
		{"not a shared object", 16, {2, 0}, 1024},
		{"another machine", 18, {62, 0}, 1024},
		{"program headers past the end", 28, {0xf0, 0x03, 0, 0}, 1024},
		{"section headers past the end", 32, {0xff, 0xff, 0, 0}, 1024},
		{"shorter than the header", 0, {}, 40},
	};
	for (const auto &c : cases) {
		Image img = good;
		memcpy(img.bytes.data() + c.off, c.patch.data(), c.patch.size());
		std::vector<unsigned char> before = img.bytes;
		EXPECT_EQ(vdso_relocate(img.bytes.data(), c.size, kBase), -EINVAL) << c.what;
		EXPECT_EQ(img.bytes, before) << c.what;
	}
}
}  // namespace
