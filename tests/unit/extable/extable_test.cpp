// Exception-table sorting and lookup, init-entry trimming, kernel-text tests, BUG-site
// reports and stack-trace printing, against the host stand-ins of the image's tables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "sections_host.h"

#include <asm/ptrace.h>
#include <asm/sections.h>
#include <quorv/kernel.h>
#include <quorv/kernel_text.h>
#include <quorv/module.h>
#include <quorv/stacktrace.h>

namespace {
// Builds n entries at base, base + step and so on, then mixes them. The fix-up holds the index i
// (0xf000 + i), so a test can tell whether a sort moved whole entries or just the addresses. The
// fixed seed gives the same order on each run.
std::vector<exception_table_entry> shuffled_table(size_t n, u32 base, u32 step)
{
	std::vector<exception_table_entry> t;
	for (size_t i = 0; i < n; i++)
		t.push_back({base + (u32)i * step, 0xf000u + (u32)i});
	// By hand: the kernel's swap and std::swap would both match the entry type.
	std::mt19937 rng(7);
	// A Fisher-Yates shuffle from the back: j falls in 0..i-1, so an entry may also stay where it
	// is. For n of 0 or 1 the body does not run.
	for (size_t i = n; i > 1; i--) {
		size_t j = rng() % i;
		exception_table_entry tmp = t[i - 1];
		t[i - 1] = t[j];
		t[j] = tmp;
	}
	return t;
}

std::string hex(unsigned long v)
{
	// Values are padded to eight digits, as 0x1000 gives 00001000, to match the way addresses
	// appear in the log. Eight digits and the terminator fit the buffer; snprintf would cut
	// anything longer than 15.
	char b[16];
	snprintf(b, sizeof(b), "%08lx", v);
	return b;
}
}

TEST(extable, SortedTableFindsExactAddressesOnly)
{
	for (size_t n : {1u, 2u, 7u, 100u}) {
		auto t = shuffled_table(n, 0x1000, 0x10);
		sort_extable(t.data(), t.data() + n);
		EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](auto &a, auto &b) { return a.insn < b.insn; }));
		// The two calls take different ends: sort_extable gets one past the last entry,
		// search_extable the last entry itself. With n = 1 first and last are therefore equal.
		const exception_table_entry *first = t.data(), *last = t.data() + n - 1;
		for (size_t i = 0; i < n; i++) {
			const exception_table_entry *e = search_extable(first, last, 0x1000 + i * 0x10);
			ASSERT_NE(e, nullptr);
			EXPECT_EQ(e->fixup, 0xf000u + i);  // the fix-up travelled with its instruction
		}
		EXPECT_EQ(search_extable(first, last, 0x1008), nullptr);  // between two entries
		EXPECT_EQ(search_extable(first, last, 0xfff), nullptr);
		// One step past the last entry: for n = 7 the last is 0x1060 and this asks for 0x1070.
		EXPECT_EQ(search_extable(first, last, 0x1000 + n * 0x10), nullptr);
	}
	exception_table_entry two[2] = {{0x1000, 1}, {0x2000, 2}};
	// A last before first means no entries. The address asked for is present in two[1], so a
	// search that looked at an entry before comparing the ends would wrongly find it.
	EXPECT_EQ(search_extable(&two[1], &two[0], 0x2000), nullptr);  // empty range
}

TEST(extable, MainTableIsSortedAtBootAndSearched)
{
	auto t = shuffled_table(HOST_EX_TABLE_ENTRIES, 0xc1000100, 4);
	// The shuffled entries fill the whole table, so nothing from an earlier state of it takes part
	// in the sort.
	std::copy(t.begin(), t.end(), __start___ex_table);
	sort_main_extable();
	EXPECT_EQ(search_exception_tables(0xc1000100)->fixup, 0xf000u);
	EXPECT_EQ(search_exception_tables(0xc1000100 + 4 * (HOST_EX_TABLE_ENTRIES - 1))->fixup,
		  0xf000u + HOST_EX_TABLE_ENTRIES - 1);
	// Lies between the entries at 0xc1000100 and 0xc1000104, so a nearest match is not enough.
	EXPECT_EQ(search_exception_tables(0xc1000102), nullptr);
}

TEST(extable, TrimmingDropsInitEntriesAtTheEndsOnly)
{
	// first_kept is an index into insns and is compared just when kept is not zero. In the second
	// case 0x9000 is the first address past the init area, so it stays and the kept part begins at
	// index 1 with two entries.
	struct trim_case {
		const char *name;
		std::vector<u32> insns;  // sorted
		size_t first_kept, kept;
	};
	// The init area is [0x8000, 0x9000).
	const trim_case cases[] = {
		{"init entries after core ones", {0x1000, 0x8000, 0x8ffc}, 0, 1},
		{"init entry before core ones", {0x8000, 0x9000, 0x9100}, 1, 2},
		{"init entries in the middle stay", {0x1000, 0x8100, 0x8200, 0xa000}, 0, 4},
		{"only init entries", {0x8000, 0x8004}, 2, 0},
	};
	for (const trim_case &c : cases) {
		std::vector<exception_table_entry> t;
		for (u32 i : c.insns)
			t.push_back({i, 0});
		module m{};
		m.module_init = (void *)0x8000;
		m.init_size = 0x1000;
		m.extable = t.data();
		m.num_exentries = t.size();
		trim_init_extable(&m);
		EXPECT_EQ(m.num_exentries, c.kept) << c.name;
		if (c.kept) {
			// Trimming moves the start pointer and the count within the same array. The kept
			// entries are not copied, so t has to outlive m's use of them.
			EXPECT_EQ(m.extable, &t[c.first_kept]) << c.name;
		}
	}
}

TEST(extable, KernelTextBoundsAndInitText)
{
	unsigned long s = (unsigned long)_stext, e = (unsigned long)_etext;
	unsigned long is = (unsigned long)_sinittext, ie = (unsigned long)_einittext;
	// system_state is global and decides whether init text counts, so it is put back at the end.
	// The checks between are EXPECTs, which do not leave the test on failure.
	system_states saved = system_state;

	system_state = SYSTEM_BOOTING;
	EXPECT_TRUE(core_kernel_text(s));
	EXPECT_TRUE(core_kernel_text(e));  // _etext itself counts
	EXPECT_FALSE(core_kernel_text(s - 1));
	EXPECT_FALSE(core_kernel_text(e + 1));
	EXPECT_TRUE(core_kernel_text(is));
	EXPECT_TRUE(core_kernel_text(ie));
	EXPECT_TRUE(kernel_text_address(is + 8));

	// From here the same init address gets different answers: the tests for code that may run now
	// refuse it, while __kernel_text_address still accepts it.
	system_state = SYSTEM_RUNNING;
	EXPECT_FALSE(core_kernel_text(is + 8));
	EXPECT_FALSE(kernel_text_address(is + 8));
	EXPECT_FALSE(func_ptr_is_kernel_text((void *)(is + 8)));
	EXPECT_TRUE(__kernel_text_address(is + 8));  // saved traces may hold init addresses
	EXPECT_TRUE(func_ptr_is_kernel_text((void *)(s + 8)));
	// _einittext itself counted above, so ie + 1 is the first address outside, and even the more
	// lenient test refuses it.
	EXPECT_FALSE(__kernel_text_address(ie + 1));
	system_state = saved;
}

// Lays out two-byte ud2 instructions in a kernel page, with site(i) the address of the i-th and
// table entry i pointing at it. Entry 0 is a warning with a file, 1 a BUG with a file, 2 a warning
// without one; the rest are BUGs without one.
class bug_table : public testing::Test {
protected:
	void SetUp() override
	{
		for (int i = 0; i < HOST_BUG_TABLE_ENTRIES; i++) {
			code[2 * i] = 0x0f;
			code[2 * i + 1] = 0x0b;
			__start___bug_table[i] = {site(i), nullptr, 0, 0};
		}
		code[2 * HOST_BUG_TABLE_ENTRIES] = 0x0f;  // a ud2 with no entry
		code[2 * HOST_BUG_TABLE_ENTRIES + 1] = 0x0b;
		// A two-byte read here sees 0x90 and a zero from the memset, which cleared one byte more
		// than is written.
		code[2 * HOST_BUG_TABLE_ENTRIES + 2] = 0x90;
		// These must follow the loop, which would overwrite them with plain entries.
		__start___bug_table[0] = {site(0), "mm/slub.c", 1234, BUGFLAG_WARNING};
		__start___bug_table[1] = {site(1), "kernel/fork.c", 77, 0};
		__start___bug_table[2] = {site(2), nullptr, 0, BUGFLAG_WARNING};
	}
	u32 site(int i) { return (u32)(unsigned long)&code[2 * i]; }
	// BUG sites are kernel code: at kernel addresses.
	unsigned char *code = (unsigned char *)memset(host_kernel_page(), 0, 2 * HOST_BUG_TABLE_ENTRIES + 4);
	pt_regs regs{};
};

TEST_F(bug_table, WarningSiteReportsBadnessAndTaints)
{
	regs.ip = site(0);
	EXPECT_EQ(report_bug(site(0), &regs), BUG_TRAP_TYPE_WARN);
	// Just the start of the log is compared, because the register dump comes after it.
	const std::string head = "<0>------------[ cut here ]------------\n"
				 "<3>Badness at mm/slub.c:1234\n";
	EXPECT_EQ(host_log().compare(0, head.size(), head), 0) << host_log();
	EXPECT_NE(host_log().find("EIP: 0000:[<" + hex(site(0)) + ">]"), std::string::npos)
		<< "the registers follow";
	EXPECT_EQ(host_taints(), 1UL << 9);

	// Without clearing, the search below would also run over the first report.
	host_log_clear();
	EXPECT_EQ(report_bug(site(2), &regs), BUG_TRAP_TYPE_WARN);
	EXPECT_NE(host_log().find("<3>Badness at " + hex(site(2)) + " [verbose debug info unavailable]\n"),
		  std::string::npos);
}

TEST_F(bug_table, BugSitesWithAndWithoutFileInformation)
{
	EXPECT_EQ(report_bug(site(1), &regs), BUG_TRAP_TYPE_BUG);
	// The whole log is compared, so this also shows that a BUG report, unlike a warning, prints no
	// registers here.
	EXPECT_EQ(host_log(), "<0>------------[ cut here ]------------\n<2>kernel BUG at kernel/fork.c:77!\n");
	EXPECT_EQ(host_taints(), 0u);

	host_log_clear();
	// One past the last table entry, where SetUp put a ud2. It is still reported as a BUG, with
	// the address in place of the file.
	unsigned long unlisted = site(HOST_BUG_TABLE_ENTRIES);
	EXPECT_EQ(report_bug(unlisted, &regs), BUG_TRAP_TYPE_BUG);
	EXPECT_NE(host_log().find("<2>Kernel BUG at " + hex(unlisted) + " [verbose debug info unavailable]\n"),
		  std::string::npos);

	host_log_clear();
	EXPECT_EQ(report_bug(unlisted + 2, &regs), BUG_TRAP_TYPE_NONE);  // not a ud2
	EXPECT_EQ(host_log(), "");
	// The bytes are a valid ud2, so the address alone must cause the refusal.
	static unsigned char user_code[2] = {0x0f, 0x0b};  // program data: a low address
	EXPECT_EQ(report_bug((unsigned long)user_code, &regs), BUG_TRAP_TYPE_NONE)
		<< "a ud2 below the kernel's addresses is no BUG site";
}

TEST_F(bug_table, ModuleTablesAreSearchedAfterTheImage)
{
	unsigned char mcode[2] = {0x0f, 0x0b};
	bug_entry mbugs[1] = {{(u32)(unsigned long)mcode, "drivers/net/dummy.c", 9, 0}};
	module m{};
	m.bug_table = mbugs;
	m.num_bugs = 1;
	list_add(&m.bug_list, &module_bug_list);
	// find_bug compares addresses with the tables and needs no kernel address, so code on the
	// test's stack will do.
	EXPECT_EQ(find_bug((unsigned long)mcode), &mbugs[0]);
	EXPECT_EQ(find_bug(site(1)), &__start___bug_table[1]);
	// Has to run before m goes out of scope, or the global list would keep a pointer into a dead
	// stack frame.
	module_bug_cleanup(&m);
	EXPECT_EQ(find_bug((unsigned long)mcode), nullptr);
	EXPECT_TRUE(list_empty(&module_bug_list));
}

TEST(stacktrace, PrintsOneIndentedLinePerEntry)
{
	unsigned long entries[2] = {0xc1001000, 0xc1002000};
	stack_trace trace = {2, 2, entries, 0};
	print_stack_trace(&trace, 2);
	std::string log = host_log();
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
	EXPECT_EQ(log.find("<4>   [<c1001000>] "), 0u);  // spaces + 1 blanks after the level
	EXPECT_NE(log.find("   [<c1002000>] "), std::string::npos);

	host_log_clear();
	// The trace claims one entry but has no array: the call must warn once and print no address.
	stack_trace empty = {1, 1, nullptr, 0};
	print_stack_trace(&empty, 0);
	EXPECT_EQ(host_warnings(), 1);
	EXPECT_EQ(host_log().find("[<"), std::string::npos);
}
