// The core-file name pattern and the per-mapping dump filter.
#include <string>

#include <quorv/coredump.h>
#include <quorv/dcache.h>
#include <quorv/elfcore.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>

namespace {

std::string expand(const std::string &pattern, int uses_pid = 0, const char *nodename = "box",
		   const char *comm = "crasher")
{
	corename_fields f = {.pid = 4242, .uid = 1000, .gid = 100, .signr = 11, .seconds = 1700000000,
			     .nodename = nodename, .comm = comm, .limit = 8192};
	char name[CORENAME_MAX_SIZE + 2];
	name[CORENAME_MAX_SIZE + 1] = 'X';  // must survive: the name ends at CORENAME_MAX_SIZE
	int ispipe = coredump_expand_name(name, pattern.c_str(), &f, uses_pid);
	EXPECT_EQ(name[CORENAME_MAX_SIZE + 1], 'X');
	EXPECT_EQ(ispipe, pattern[0] == '|') << pattern;
	return name;
}

TEST(CoreName, SpecifiersExpandAndUnknownPairsVanish)
{
	struct {
		const char *pattern;
		int uses_pid;
		const char *expected;
	} const cases[] = {
		{"core", 0, "core"},
		{"core", 1, "core.4242"},
		{"%%%p%z", 0, "%4242"},
		{"%p.core", 1, "4242.core"},  // a pid in the pattern: nothing appended
		{"c.%u.%g.%s.%t.%h.%e.%c", 0, "c.1000.100.11.1700000000.box.crasher.8192"},
		{"core%", 0, "core"},  // a lone '%' ends the expansion
		{"|/bin/catch %p %s", 1, "|/bin/catch 4242 11"},  // pipes never get the pid appended
		{"", 1, ".4242"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(expand(c.pattern, c.uses_pid), c.expected) << c.pattern;
}

TEST(CoreName, LongNamesStopAtTheLimitAndFieldsGoInWholeOrNotAtAll)
{
	std::string longpat(200, 'a');
	EXPECT_EQ(expand(longpat), std::string(CORENAME_MAX_SIZE, 'a'));

	// 125 characters leave room for 3: "4242" does not fit and is left out entirely.
	std::string pat = std::string(125, 'b') + "%p";
	EXPECT_EQ(expand(pat), std::string(125, 'b'));
	// The appended pid is dropped the same way.
	EXPECT_EQ(expand(std::string(126, 'c'), 1), std::string(126, 'c'));
	EXPECT_EQ(expand(std::string(123, 'c'), 1), std::string(123, 'c') + ".4242");

	// A host name longer than what is left stops the expansion there.
	std::string host(100, 'h');
	EXPECT_EQ(expand(std::string(40, 'd') + "%h", 0, host.c_str()), std::string(40, 'd'));
}

TEST(CoreName, HostAndCommandNamesCannotLeaveTheDirectory)
{
	EXPECT_EQ(expand("/var/cores/%h-%e", 0, "../../etc", "/a/b"), "/var/cores/..!..!etc-!a!b");
	// The pattern's own slashes stay.
	EXPECT_EQ(expand("/var/%e/x", 0, "box", "ok"), "/var/ok/x");
}

// A mapping as the filter sees it, with an optional backing inode of the given link count.
struct mapping {
	unsigned long flags;
	bool anon_pages;
	int file_links;  // -1: no file
};

class DumpFilter : public ::testing::Test {
protected:
	inode ino{};
	dentry den{};
	file filp{};
	vm_area_struct vma{};

	unsigned long size(const mapping &m, unsigned long mm_flags)
	{
		vma = {};
		vma.vm_start = 0x08048000;
		vma.vm_end = 0x08048000 + 5 * 4096;
		vma.vm_flags = m.flags;
		vma.vm_pgoff = 3;  // never the start of a file: the header probe stays out of it
		vma.anon_vma = m.anon_pages ? reinterpret_cast<anon_vma *>(&ino) : nullptr;
		if (m.file_links >= 0) {
			ino.i_nlink = m.file_links;
			den.d_inode = &ino;
			filp.f_path.dentry = &den;
			vma.vm_file = &filp;
		}
		return vma_dump_size(&vma, mm_flags);
	}
};

TEST_F(DumpFilter, FilterBitsChooseWholeMappingsOrNothing)
{
	const unsigned long whole = 5 * 4096;
	const unsigned long bit = 1;
	struct {
		mapping m;
		unsigned long filter;
		unsigned long expected;
	} const cases[] = {
		// always-dump wins over everything, even an empty filter and I/O
		{{VM_ALWAYSDUMP | VM_IO, false, -1}, 0, whole},
		{{VM_IO | VM_READ, true, -1}, 0x1fc, 0},
		{{VM_RESERVED | VM_SHARED, false, 1}, 0x1fc, 0},
		// huge pages: their own bits, by kind
		{{VM_HUGETLB | VM_SHARED, false, 1}, bit << MMF_DUMP_HUGETLB_SHARED, whole},
		{{VM_HUGETLB, true, 1}, bit << MMF_DUMP_HUGETLB_PRIVATE, whole},
		{{VM_HUGETLB | VM_RESERVED, true, 1}, bit << MMF_DUMP_HUGETLB_SHARED, 0},
		// shared: anonymous (no links) and file-backed apart
		{{VM_SHARED, false, 0}, bit << MMF_DUMP_ANON_SHARED, whole},
		{{VM_SHARED, false, 0}, bit << MMF_DUMP_MAPPED_SHARED, 0},
		{{VM_SHARED, false, 2}, bit << MMF_DUMP_MAPPED_SHARED, whole},
		{{VM_SHARED, false, 2}, bit << MMF_DUMP_ANON_SHARED, 0},
		// private: anonymous pages, then the file bit
		{{VM_READ | VM_WRITE, true, -1}, bit << MMF_DUMP_ANON_PRIVATE, whole},
		{{VM_READ | VM_WRITE, false, -1}, 0x1fc, 0},
		{{VM_READ, true, 1}, bit << MMF_DUMP_ANON_PRIVATE, whole},
		{{VM_READ, false, 1}, bit << MMF_DUMP_ANON_PRIVATE, 0},
		{{VM_READ, false, 1}, bit << MMF_DUMP_MAPPED_PRIVATE, whole},
		{{VM_READ, false, 1}, 0xcc, 0},  // the default filter skips private file pages
	};
	for (const auto &c : cases)
		EXPECT_EQ(size(c.m, c.filter), c.expected)
			<< "flags " << std::hex << c.m.flags << " filter " << c.filter;
}

TEST(ElfNotes, SizePadsNameAndDataToFourBytes)
{
	struct {
		const char *name;
		unsigned int datasz;
		int expected;
	} const cases[] = {
		{"CORE", 144, 12 + 8 + 144},
		{"QUORV", 48, 12 + 8 + 48},
		{"CORE", 7, 12 + 8 + 8},
		{"ABC", 0, 12 + 4 + 0},
	};
	for (const auto &c : cases) {
		memelfnote n = {c.name, 1, c.datasz, nullptr};
		EXPECT_EQ(notesize(&n), c.expected) << c.name << " " << c.datasz;
	}
}

}  // namespace
