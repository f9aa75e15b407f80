// The range registers on a simulated processor: the core's add and delete rules and use
// counts, the generic registers' encoding, fix-ups and effective types, the vendor
// interfaces, /proc/mtrr's text and ioctls, and the boot-time clean-up and trim.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/seq_file.h>

#include "../../../arch/x86/kernel/cpu/mtrr/mtrr.h"
#include "capable_host.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "paravirt_host.h"

namespace {

constexpr uint64_t MB = 1ULL << 20;
// Addresses here are in bytes, while the `_page` calls take 4 KB pages: 0xe0000 pages are byte
// address 0xe0000000, and 0x100 pages are 1 MB.
constexpr uint64_t GB = 1ULL << 30;

// An Intel processor with 8 variable registers, fixed ranges and write-combining, 36-bit.
class mtrr_machine : public ::testing::Test {
protected:
	cpuinfo_x86 saved_cpu;

	// The host resets come first and the processor is described after them. A test that wants
	// another vendor or other register values changes them after this and before boot(), which
	// reads them.
	void SetUp() override
	{
		host_reset();
		host_cpu_reset();
		host_io_reset();
		// Saved before the fields below are overwritten. TearDown puts the whole structure back,
		// so a test that poses as another vendor does not affect the next one.
		saved_cpu = boot_cpu_data;
		memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
		boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 15;
		boot_cpu_data.x86_mask = 2;
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_MTRR);
		// The low byte is the number of variable registers; 0x100 announces the fixed ranges and
		// 0x400 write-combining, so 0x508 gives 8 registers with both.
		host_msr_set(MTRRcap_MSR, 0x508);
		// The low byte 6 makes write-back the default type, and 0x400 and 0x800 switch on the
		// fixed ranges and the registers as a whole.
		host_msr_set(MTRRdefType_MSR, 0xc06);
		// Eight base and mask pairs. A zero mask lacks the valid bit 0x800, so the registers start
		// out free.
		for (int i = 0; i < 16; i++)
			host_msr_set(0x200 + i, 0);
		// The fixed-range registers hold one type per byte, so this makes the memory below 1 MB
		// write-back throughout.
		for (int msr : {0x250, 0x258, 0x259, 0x268, 0x269, 0x26a, 0x26b, 0x26c, 0x26d, 0x26e, 0x26f})
			host_msr_set(msr, 0x0606060606060606ULL);
		// Empties the memory map, so that a test which adds RAM regions starts from none.
		e820.nr_map = 0;
	}
	void TearDown() override { boot_cpu_data = saved_cpu; }

	// A firmware variable register, 36-bit mask.
	static void var(int n, uint64_t base, uint64_t size, int type)
	{
		// Written straight to the simulated registers, so it must come before boot() to be seen.
		// The size has to be a power of two and the base a multiple of it.
		host_msr_set(0x200 + 2 * n, base | type);
		// The mask has the address bits that must match, plus the valid bit 0x800. For 256 MB,
		// size - 1 is 0x0fffffff, which leaves 0xff0000000 and gives 0xff0000800.
		host_msr_set(0x201 + 2 * n, ((~(size - 1)) & 0xffffff000ULL) | 0x800);
	}
	static void boot() { mtrr_bp_init(); }
	// Uses are counted in a table beside the registers. A range found at boot starts with one use.
	static int count_of(int reg) { return mtrr_usage_table[reg]; }
};

std::string proc_text()
{
	// The text is read through a file of its own, so releasing it gives back no uses counted on a
	// file the test holds open. A failed read yields an empty string.
	file f{};
	EXPECT_EQ(mtrr_fops.open(nullptr, &f), 0);
	char buf[2048];
	ssize_t n = seq_read(&f, buf, sizeof(buf), &f.f_pos);
	mtrr_fops.release(nullptr, &f);
	return std::string(buf, n > 0 ? (size_t)n : 0);
}

// The length leaves out the terminating null, so the handler sees the text as an unterminated
// write. The result is the number of bytes taken or a negative error.
ssize_t proc_write(file *f, const char *text) { return mtrr_fops.write(f, text, strlen(text), &f->f_pos); }

TEST_F(mtrr_machine, AddReusesCountsOrRefusesRanges)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	var(1, 0xe0000000, 256 * MB, MTRR_TYPE_UNCACHABLE);
	boot();
	ASSERT_EQ(num_var_ranges, 8u);

	struct add_case {
		const char *what;
		unsigned long base, size;  // pages
		unsigned int type;
		int result;
		const char *message;
	};
	// The order matters, since accepted ranges stay for the later cases: registers 0 and 1 come
	// from the firmware, and the new ones get 2 and 3. Alignment is to the range's own size:
	// 0x100100 is no multiple of 0x200 but is one of 0x100. The last base, 0x1000000 pages, is
	// byte address 2^36, the first one out of reach.
	const add_case cases[] = {
		{"same range and type", 0xe0000, 0x10000, MTRR_TYPE_UNCACHABLE, 1, nullptr},
		{"write-back inside uncachable is compatible", 0xe0000, 0x1000, MTRR_TYPE_WRBACK, 2, nullptr},
		{"write-combining enclosing write-back", 0, 0x100000, MTRR_TYPE_WRCOMB, -EINVAL, "overlaps existing"},
		{"write-combining inside write-back", 0x10000, 0x100, MTRR_TYPE_WRCOMB, -EINVAL, "type mismatch"},
		{"not aligned to its size", 0x100100, 0x200, MTRR_TYPE_WRCOMB, -EINVAL, "is not aligned on a size"},
		{"aligned to its size", 0x100100, 0x100, MTRR_TYPE_WRCOMB, 3, nullptr},
		{"reserved type", 0x200000, 0x100, 7, -EINVAL, "type: 7 invalid"},
		{"zero size", 0x200000, 0, MTRR_TYPE_WRCOMB, -EINVAL, nullptr},
		{"beyond 36 bits", 0x1000000, 0x1000000, MTRR_TYPE_WRCOMB, -EINVAL, "exceeds the MTRR width"},
	};
	for (const add_case &c : cases) {
		// Cleared for each case, so a message found below belongs to this add and not to an
		// earlier one.
		host_log_clear();
		EXPECT_EQ(mtrr_add_page(c.base, c.size, c.type, true), c.result) << c.what;
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.what << ": " << host_log();
		}
	}
	EXPECT_EQ(count_of(1), 2) << "the identical add counted one more use";
	EXPECT_EQ(count_of(2), 1);

	// Enclosing a register of the same type takes it over: same register, count kept plus one.
	EXPECT_EQ(mtrr_add_page(0x100000, 0x400, MTRR_TYPE_WRCOMB, true), 3);
	EXPECT_EQ(count_of(3), 2);
	unsigned long base, size;
	mtrr_type type;
	// Read through the interface to show that the register itself was widened from 0x100 pages to
	// 0x400, not just its count raised.
	mtrr_if->get(3, &base, &size, &type);
	EXPECT_EQ(base, 0x100000ul);
	EXPECT_EQ(size, 0x400ul);

	// Every register taken.
	for (unsigned long b = 0x110000; b < 0x110000 + 4 * 0x100; b += 0x100)
		ASSERT_GE(mtrr_add_page(b, 0x100, MTRR_TYPE_WRCOMB, true), 0);
	// Registers 0 to 3 were in use and the loop took 4 to 7. The next range overlaps none of them,
	// so only the lack of a free register can refuse it.
	host_log_clear();
	EXPECT_EQ(mtrr_add_page(0x120000, 0x100, MTRR_TYPE_WRCOMB, true), -ENOSPC);
	EXPECT_NE(host_log().find("no more MTRRs available"), std::string::npos);

	// Byte forms insist on whole pages.
	EXPECT_EQ(mtrr_add(0x1000, 0x800, MTRR_TYPE_WRBACK, true), -EINVAL);
	// Register -1 asks for a search by base and size. The base 0x1800 is one and a half pages, so
	// the call is refused before any search could matter.
	EXPECT_EQ(mtrr_del(-1, 0x1800, 0x1000), -EINVAL);
}

TEST_F(mtrr_machine, DeleteLowersCountsThenFreesTheRegister)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	boot();
	ASSERT_EQ(mtrr_add(0xd0000000, 2 * MB, MTRR_TYPE_WRCOMB, true), 1);
	ASSERT_EQ(mtrr_add(0xd0000000, 2 * MB, MTRR_TYPE_WRCOMB, true), 1);
	// With a register number given, the range is not needed, hence the zeros. The call lowers the
	// count from 2 to 1 and still returns the register.
	EXPECT_EQ(mtrr_del_page(1, 0, 0), 1);
	uint64_t mask;
	ASSERT_TRUE(host_msr_get(MTRRphysMask_MSR(1), &mask));
	EXPECT_TRUE(mask & 0x800) << "one use left: the register stays";
	// The second delete finds the register by its range instead. It takes the last use, and only
	// then is the valid bit 0x800 cleared.
	EXPECT_EQ(mtrr_del(-1, 0xd0000000, 2 * MB), 1);
	ASSERT_TRUE(host_msr_get(MTRRphysMask_MSR(1), &mask));
	EXPECT_FALSE(mask & 0x800);

	// Register 1 is now free, 8 is the first number past the eight registers, and -1 searches for
	// a range that is gone. The message prints bytes: 0xd0000 and 0x200 pages appear as d0000000
	// and 200000.
	struct del_case {
		int reg;
		const char *message;
	} cases[] = {{1, "MTRR 1 not used"}, {8, "register: 8 too big"}, {-1, "no MTRR for d0000000,200000 found"}};
	for (const del_case &c : cases) {
		host_log_clear();
		EXPECT_EQ(mtrr_del_page(c.reg, 0xd0000, 0x200), -EINVAL);
		EXPECT_NE(host_log().find(c.message), std::string::npos) << host_log();
	}
}

TEST_F(mtrr_machine, RegisterEncodingAndMaskFixUp)
{
	// Firmware that left out mask bits 35:32: read as a 16 MB range with a one-time warning.
	host_msr_set(0x200, 0x01000000 | MTRR_TYPE_WRCOMB);
	// The high mask register half is zero here. With bits 35:32 filled in, the mask is
	// 0xfff000000, which stands for 0x1000000 bytes or 0x1000 pages.
	host_msr_set(0x201, 0xff000800);
	boot();
	unsigned long base, size;
	mtrr_type type;
	host_log_clear();
	// Two reads, since a single one could not show that the warning is not repeated.
	for (int i = 0; i < 2; i++) {
		mtrr_if->get(0, &base, &size, &type);
		EXPECT_EQ(base, 0x1000ul);
		EXPECT_EQ(size, 0x1000ul);
		EXPECT_EQ(type, MTRR_TYPE_WRCOMB);
	}
	// The warning comes once per boot (the first test run to read such a mask shows it).
	std::string log = host_log();
	// The first and last occurrence are equal both when the warning appears once and when it is
	// absent, so the check holds whether or not an earlier test in this process has already used
	// it up.
	EXPECT_EQ(log.find("incorrect mask"), log.rfind("incorrect mask"));

	// A register above 4 GB: both halves written, read back the same.
	ASSERT_EQ(mtrr_add_page(0x140000, 0x40000, MTRR_TYPE_WRBACK, true), 1);
	// The range starts at 5 GB, so the base needs its high half. For 1 GB the mask is ~0x3fffffff
	// cut to 36 bits, 0xfc0000000, plus the valid bit 0x800.
	uint64_t b, m;
	ASSERT_TRUE(host_msr_get(0x202, &b));
	ASSERT_TRUE(host_msr_get(0x203, &m));
	EXPECT_EQ(b, 0x140000000ULL | MTRR_TYPE_WRBACK);
	EXPECT_EQ(m, 0xfc0000800ULL);
	mtrr_if->get(1, &base, &size, &type);
	EXPECT_EQ(base, 0x140000ul);
	EXPECT_EQ(size, 0x40000ul);
}

TEST_F(mtrr_machine, EffectiveTypeOfARange)
{
	// The write-back register spans the whole 4 GB and the next two lie inside it, so the look-ups
	// below test which type wins where registers overlap.
	var(0, 0, 4 * GB, MTRR_TYPE_WRBACK);
	var(1, 0x80000000, 1 * GB, MTRR_TYPE_WRTHROUGH);
	var(2, 0xc0000000, 1 * GB, MTRR_TYPE_UNCACHABLE);
	// Each byte is the type of one 4 KB page from 0xc0000 up, lowest byte first. The two bytes of
	// 5 cover 0xc0000 and 0xc1000; the page at 0xc2000 keeps type 6, write-back.
	host_msr_set(0x268, 0x0606060606060505ULL);  // 0xc0000-0xc1fff write-protect
	boot();
	// Where registers overlap, write-through wins over write-back and uncachable over both. The
	// straddle case crosses 3 GB, where one register ends and the next begins, so no single type
	// fits. A range starting below 1 MB takes the type of its first page even if it runs on to
	// 0x300000.
	struct lookup_case {
		uint64_t start, end;
		int type;
	} cases[] = {
		{0x100000, 0x200000, MTRR_TYPE_WRBACK},
		{0x90000000, 0x90001000, MTRR_TYPE_WRTHROUGH},  // write-back and write-through
		{0xd0000000, 0xd0001000, MTRR_TYPE_UNCACHABLE},
		{0xbffff000, 0xc0001000, MTRR_TYPE_STRADDLE},
		{0xc0000, 0xc1000, MTRR_TYPE_WRPROT},           // below 1 MB: the fixed type of the start
		{0xc1000, 0x300000, MTRR_TYPE_WRPROT},
		{0xc2000, 0xc3000, MTRR_TYPE_WRBACK},
		{0x100000000ULL, 0x100001000ULL, MTRR_TYPE_WRBACK},  // the default type
	};
	for (const lookup_case &c : cases)
		EXPECT_EQ(mtrr_type_lookup(c.start, c.end), c.type) << std::hex << c.start;
	// Zero clears the enable bits as well as the default type. The second boot() is needed for the
	// kept state to pick this up; the answer is then invalid rather than uncachable.
	host_msr_set(MTRRdefType_MSR, 0);
	boot();
	EXPECT_EQ(mtrr_type_lookup(0x100000, 0x200000), MTRR_TYPE_INVALID) << "registers off";
}

// A CPU started with firmware settings of its own takes the boot CPU's, and each kind of
// difference is named once at the end of the set-up.
TEST_F(mtrr_machine, StartedCpuTakesTheBootStateAndDifferencesAreReported)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	boot();
	// The mask is a global that gathers differences, so bits left from elsewhere would spoil the
	// exact value checked after the loop.
	smp_changes_mask = 0;
	// Each case spoils one kind of state: the mask of register 0, a block of fixed ranges, and the
	// enable bits, where 0x806 differs from the boot value 0xc06 only in 0x400.
	struct skew_case {
		int msr;
		uint64_t value;
		const char *line;
	} cases[] = {
		{0x201, 0, "inconsistent variable MTRR settings"},
		{0x259, 0x0000000000000000ULL, "inconsistent fixed MTRR settings"},
		{MTRRdefType_MSR, 0x806, "inconsistent MTRRdefType settings"},
	};
	uint64_t v;
	for (const skew_case &c : cases) {
		ASSERT_TRUE(host_msr_get(c.msr, &v));
		uint64_t boot_value = v;
		host_msr_set(c.msr, c.value);
		host_log_clear();
		// Must put the boot value back, as the next case relies on starting from an unspoiled
		// state.
		mtrr_ap_init();
		ASSERT_TRUE(host_msr_get(c.msr, &v));
		EXPECT_EQ(v, boot_value) << std::hex << c.msr;
		mtrr_state_warn();
		EXPECT_NE(host_log().find(c.line), std::string::npos) << host_log();
	}
	// The mask is not cleared between the cases, so their three separate bits add up to 7.
	EXPECT_EQ(smp_changes_mask, 7ul);
	EXPECT_NE(host_log().find("corrected configuration."), std::string::npos);

	smp_changes_mask = 0;
	host_log_clear();
	mtrr_ap_init();
	mtrr_state_warn();
	EXPECT_EQ(smp_changes_mask, 0ul) << "same state: nothing rewritten";
	EXPECT_EQ(host_log(), "");
}

TEST_F(mtrr_machine, ProcFileShowsWritesAndReleasesUses)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	boot();
	file f{};
	ASSERT_EQ(mtrr_fops.open(nullptr, &f), 0);
	const char *add1 = "base=0xd0000000 size=0x200000 type=write-combining\n";
	// Extra blanks and missing ones between the fields are both accepted, as is a line without a
	// newline.
	const char *add2 = "base=0xd0200000   size=0x80000type=  uncachable";
	EXPECT_EQ(proc_write(&f, add1), (ssize_t)strlen(add1));
	EXPECT_EQ(proc_write(&f, add2), (ssize_t)strlen(add2));
	// Sizes below 1 MB are shown in KB: 0x80000 bytes print as 512KB. The base is given in hex and
	// again in MB, 0xd0000000 being 3328.
	EXPECT_EQ(proc_text(),
		  "reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n"
		  "reg01: base=0x0d0000000 ( 3328MB), size=    2MB, count=1: write-combining\n"
		  "reg02: base=0x0d0200000 ( 3330MB), size=  512KB, count=1: uncachable\n");

	struct bad_write {
		const char *text;
		int err;
	} bad[] = {
		{"base=0x1000 size=0x800 type=write-back", -EINVAL},  // size not whole pages
		{"base=0x1800 size=0x1000 type=write-back", -EINVAL},
		{"base=0xe0000000 size=0x1000 type=?", -EINVAL},      // reserved codes have no name
		{"base=0xe0000000 size=0x1000 type=write-backs", -EINVAL},
		{"base=0xe0000000 type=write-back", -EINVAL},
		{"base=size=type=", -EINVAL},
		{"disable=", -EINVAL},
		{"disable=1x", -EINVAL},
		{"disable=99", -EINVAL},
		{"frobnicate", -EINVAL},
		{"base=0x1000000000 size=0x1000000000 type=write-back", -EINVAL},
	};
	for (const bad_write &b : bad)
		EXPECT_EQ(proc_write(&f, b.text), b.err) << b.text;
	// The length decides, not the text: with zero bytes nothing may be parsed, and register 1 must
	// survive, as the end of this test confirms.
	EXPECT_EQ(mtrr_fops.write(&f, "disable=1", 0, &f.f_pos), -EINVAL);

	// The ioctl adds of this file are counted and go with its last close.
	mtrr_sentry s = {0xd1000000, 0x100000, MTRR_TYPE_WRCOMB};
	// Getting register 3 also shows that none of the refused writes above took a register.
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_ADD_ENTRY, (unsigned long)&s), 3);
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_ADD_ENTRY, (unsigned long)&s), 3);
	EXPECT_EQ(count_of(3), 2);
	// Gives back one of this file's two uses. The other is left on purpose for the release below
	// to return.
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_DEL_ENTRY, (unsigned long)&s), 3);
	EXPECT_EQ(count_of(3), 1);
	mtrr_fops.release(nullptr, &f);
	EXPECT_EQ(proc_text().find("reg03"), std::string::npos) << "the close gave the last use back";
	EXPECT_NE(proc_text().find("reg01"), std::string::npos) << "written adds are not the file's";
}

TEST_F(mtrr_machine, DisableWithoutNewlineTakesTheWholeNumber)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	var(1, 0xe0000000, 256 * MB, MTRR_TYPE_UNCACHABLE);
	// With 12 registers, 11 is a valid number with two digits. Reading only its first digit would
	// free register 1, which is in use, so the count check below would catch it.
	host_msr_set(MTRRcap_MSR, 0x50c);  // 12 registers
	boot();
	ASSERT_EQ(mtrr_add_page(0xd0000, 0x100, MTRR_TYPE_WRCOMB, true), 2);
	file f{};
	ASSERT_EQ(mtrr_fops.open(nullptr, &f), 0);
	EXPECT_EQ(proc_write(&f, "disable=11"), -EINVAL) << "register 11 is not used";
	EXPECT_EQ(count_of(1), 1) << "register 1 untouched";
	// The result is the length of the text, nine characters, not the register number.
	EXPECT_EQ(proc_write(&f, "disable=2"), 9);
	EXPECT_EQ(count_of(2), 0);
	mtrr_fops.release(nullptr, &f);
}

TEST_F(mtrr_machine, IoctlsCheckPrivilegeRegistersAndWidth)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	var(1, 0x100000000ULL, 4 * GB, MTRR_TYPE_WRBACK);
	boot();
	file f{};
	ASSERT_EQ(mtrr_fops.open(nullptr, &f), 0);
	// The first member selects the register and the rest are filled in by the call.
	mtrr_gentry g = {1, 0, 0, 0};
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_GET_ENTRY, (unsigned long)&g), 0);
	// The call succeeds but reports zeros, so a caller of the byte form cannot tell such a
	// register from an empty one. The page form below gives the real values, 4 GB being 0x100000
	// pages.
	EXPECT_EQ(g.base, 0ul) << "above 4 GB: not expressible in bytes";
	EXPECT_EQ(g.size, 0u);
	EXPECT_EQ(g.type, 0u);
	g = {1, 0, 0, 0};
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_GET_PAGE_ENTRY, (unsigned long)&g), 0);
	EXPECT_EQ(g.base, 0x100000ul);
	EXPECT_EQ(g.size, 0x100000u);
	EXPECT_EQ(g.type, (unsigned)MTRR_TYPE_WRBACK);
	g = {0, 0, 0, 0};
	EXPECT_EQ(mtrr_fops.compat_ioctl(&f, MTRRIOC_GET_ENTRY, (unsigned long)&g), 0);
	EXPECT_EQ(g.size, 0x80000000u);
	g = {8, 0, 0, 0};
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_GET_ENTRY, (unsigned long)&g), -EINVAL);
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, 0x4d0a, (unsigned long)&g), -ENOTTY);

	mtrr_sentry s = {0xd0000000, 0x1000, MTRR_TYPE_WRCOMB};
	// The privilege setting outlasts the call, so it has to be given back before the adds that are
	// meant to succeed.
	host_set_capable(false);
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_ADD_ENTRY, (unsigned long)&s), -EPERM);
	EXPECT_EQ(proc_write(&f, "disable=0"), -EPERM);
	host_set_capable(true);
	// A set counts a use of the register but does not tie it to this file. That is why the delete
	// below is refused, while the kill, which does not ask whose use it is, frees the register.
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_SET_ENTRY, (unsigned long)&s), 2);
	EXPECT_EQ(count_of(2), 1);
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_DEL_ENTRY, (unsigned long)&s), -EINVAL)
		<< "not this file's use";
	// The page form takes 0xd0000000 as a page number, so it does not match the range added in
	// bytes.
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_KILL_PAGE_ENTRY, (unsigned long)&s), -EINVAL)
		<< "pages: no such range";
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_KILL_ENTRY, (unsigned long)&s), 2);
	s.type = 9;
	EXPECT_EQ(mtrr_fops.unlocked_ioctl(&f, MTRRIOC_ADD_PAGE_ENTRY, (unsigned long)&s), -EINVAL);
	mtrr_fops.release(nullptr, &f);
}

TEST_F(mtrr_machine, NoInterfaceRefusesEverything)
{
	// Without a capability bit boot() selects no interface. Open, add and delete then fail, while
	// the trim reports 0, meaning the memory map is unchanged.
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot();
	file f{};
	EXPECT_EQ(mtrr_fops.open(nullptr, &f), -EIO);
	EXPECT_EQ(mtrr_add(0xd0000000, 0x1000, MTRR_TYPE_WRCOMB, true), -ENXIO);
	EXPECT_EQ(mtrr_del(-1, 0xd0000000, 0x1000), -ENXIO);
	EXPECT_EQ(mtrr_trim_uncached_memory(0x80000), 0);
}

TEST_F(mtrr_machine, AmdK6RegistersShareOneMsr)
{
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	boot_cpu_data.x86 = 5;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_K6_MTRR);
	host_msr_set(MSR_K6_UWCCR, 0);
	boot();
	ASSERT_EQ(num_var_ranges, 2u);
	EXPECT_EQ(mtrr_add_page(0xe0000, 128, MTRR_TYPE_WRCOMB, true), 0);
	uint64_t v;
	ASSERT_TRUE(host_msr_get(MSR_K6_UWCCR, &v));
	// The base is 0xe0000000 and the lowest bits hold 2 for write-combining. Between them, 0x1fff0
	// is the size mask in 128 KB steps: its two lowest bits are clear, which makes 4 steps, or 512
	// KB, the 128 pages asked for.
	EXPECT_EQ(v, 0xe001fff2ULL);
	unsigned long base, size;
	mtrr_type type;
	mtrr_if->get(0, &base, &size, &type);
	EXPECT_EQ(base, 0xe0000ul);
	EXPECT_EQ(size, 128ul);
	EXPECT_EQ(type, MTRR_TYPE_WRCOMB);
	// The sizes are 64 KB and 384 KB. The last case uses a valid 128 KB, so that only its type can
	// be at fault.
	EXPECT_EQ(mtrr_add_page(0xf0000, 16, MTRR_TYPE_WRCOMB, true), -EINVAL) << "below 128 KB";
	EXPECT_EQ(mtrr_add_page(0xf0000, 0x60, MTRR_TYPE_WRCOMB, true), -EINVAL) << "not a power of two";
	EXPECT_EQ(mtrr_add_page(0xf0000, 32, MTRR_TYPE_WRBACK, true), -EINVAL) << "only WC or UC";
}

TEST_F(mtrr_machine, CentaurRegistersTakeWriteCombiningRangesAndGiveThemBack)
{
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot_cpu_data.x86_vendor = X86_VENDOR_CENTAUR;
	boot_cpu_data.x86 = 5;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_CENTAUR_MCR);
	for (int i = 0; i < 8; i++)
		host_msr_set(MSR_IDT_MCR0 + i, 0);
	boot();
	// The registers are not read back: make the kept values those of power-on.
	for (unsigned int i = 0; i < 8; i++)
		mtrr_if->set(i, 0, 0, 0);

	struct step {
		const char *what;
		bool add;          // else delete register `result` of an earlier step
		unsigned long base, size;
		unsigned int type;
		int result;
		uint64_t mcr;      // the register's MSR afterwards: high word base, low word -size | 0x1f
		const char *message;
	};
	// The steps build on each other: two adds share register 0, two deletes empty it, and the last
	// add gets it again although register 1 is still in use. For the low word, 0x100 pages are
	// 0x100000 bytes, whose negative is 0xfff00000, and with 0x1f that makes 0xfff0001f.
	const step steps[] = {
		{"uncachable", true, 0xe0000, 0x100, MTRR_TYPE_UNCACHABLE, -EINVAL, 0, "only write-combining is supported"},
		{"first range", true, 0xe0000, 0x100, MTRR_TYPE_WRCOMB, 0, 0xe0000000fff0001fULL, nullptr},
		{"identical range shares it", true, 0xe0000, 0x100, MTRR_TYPE_WRCOMB, 0, 0xe0000000fff0001fULL, nullptr},
		{"second range", true, 0xd0000, 0x40, MTRR_TYPE_WRCOMB, 1, 0xd0000000fffc001fULL, nullptr},
		{"one user left", false, 0xe0000, 0x100, 0, 0, 0xe0000000fff0001fULL, nullptr},
		{"last user gone", false, 0xe0000, 0x100, 0, 0, 0, nullptr},
		{"freed register reused first", true, 0xc0000, 0x10, MTRR_TYPE_WRCOMB, 0, 0xc0000000ffff001fULL, nullptr},
	};
	for (const step &c : steps) {
		host_log_clear();
		int reg = c.add ? mtrr_add_page(c.base, c.size, c.type, true) : mtrr_del_page(c.result, c.base, c.size);
		EXPECT_EQ(reg, c.result) << c.what;
		// The identical add is compared with the type kept for the register. If that were not
		// write-combining, this message would appear.
		EXPECT_EQ(host_log().find("type mismatch"), std::string::npos) << c.what << ": " << host_log();
		if (c.message) {
			EXPECT_NE(host_log().find(c.message), std::string::npos) << c.what << ": " << host_log();
		}
		// A refused add has no register, and its negative result must not be used as an offset
		// from the first MSR below.
		if (c.result < 0)
			continue;
		uint64_t v;
		ASSERT_TRUE(host_msr_get(MSR_IDT_MCR0 + c.result, &v)) << c.what;
		EXPECT_EQ(v, c.mcr) << c.what;
	}
	// What /proc/mtrr shows is what was asked for.
	std::string text = proc_text();
	EXPECT_NE(text.find("write-combining"), std::string::npos) << text;
	EXPECT_EQ(text.find("write-back"), std::string::npos) << text;
	// Registers 0 and 1 are in use, so the loop index is also the register each add should get.
	for (int i = 2; i < 8; i++)
		ASSERT_EQ(mtrr_add_page(0x90000 + i * 0x100, 0x100, MTRR_TYPE_WRCOMB, true), i);
	EXPECT_EQ(mtrr_add_page(0xa0000, 0x100, MTRR_TYPE_WRCOMB, true), -ENOSPC) << "all eight taken";
}

// Cyrix configuration registers behind the index and data ports.
struct cyrix_ports {
	std::map<int, uint8_t> regs;
	int index = 0;
	void attach()
	{
		// A write to port 0x22 selects a register, and port 0x23 then reads or writes the one
		// selected. The handlers hold a pointer to this object, so it must stay alive while the
		// ports are in use. A register not yet written reads as zero.
		host_io_register(0x22, 2, [this](int port, int) -> uint32_t { return port == 0x23 ? regs[index] : 0xff; },
				 [this](int port, int, uint32_t v) {
					 if (port == 0x22)
						 index = (int)v;
					 else
						 regs[index] = (uint8_t)v;
				 });
	}
};

TEST_F(mtrr_machine, CyrixArr7CountsQuarterMegabytes)
{
	cyrix_ports ports;
	// Has to come after SetUp, which resets the ports, and before boot().
	ports.attach();
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot_cpu_data.x86_vendor = X86_VENDOR_CYRIX;
	boot_cpu_data.x86 = 6;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_CYRIX_ARR);
	boot();
	ASSERT_EQ(num_var_ranges, 8u);
	EXPECT_EQ(mtrr_add_page(0x10000, 0x2000, MTRR_TYPE_WRCOMB, true), 0) << "32 MB goes to ARR0-6";
	EXPECT_EQ(mtrr_add_page(0x20000, 0x4000, MTRR_TYPE_WRCOMB, true), 7) << "64 MB needs ARR7";
	// Each range has three bytes starting at 0xc4, so range 7 begins 21 further on, and the low
	// half of its third byte is the size code. 256 blocks are 2^8, and the code is one more than
	// the exponent: 9.
	EXPECT_EQ(ports.regs[0xc4 + 21 + 2] & 0x0f, 9) << "256 blocks of 256 KB: code 9";
	EXPECT_EQ(ports.regs[0xdc + 7], 8) << "ARR7's write-combining code";
	unsigned long base, size;
	mtrr_type type;
	mtrr_if->get(7, &base, &size, &type);
	EXPECT_EQ(base, 0x20000ul);
	EXPECT_EQ(size, 0x4000ul);
	EXPECT_EQ(type, MTRR_TYPE_WRCOMB);
	// Registers 1 to 6 are still free, but they cannot hold 64 MB and ARR7 is taken.
	EXPECT_EQ(mtrr_add_page(0x30000, 0x4000, MTRR_TYPE_WRCOMB, true), -ENOSPC);
}

// The clean-up and the trim with an uncachable default type.
class mtrr_layout : public mtrr_machine {
protected:
	// The base set-up runs first, as it would otherwise overwrite the default type. With
	// uncachable as the default, memory is write-back only where a register or another rule says
	// so.
	void SetUp() override
	{
		mtrr_machine::SetUp();
		host_msr_set(MTRRdefType_MSR, 0xc00);
		// The options are kept in globals that outlast a test, so each one is put back to a known
		// value here.
		set_option("disable_mtrr_cleanup", nullptr);
		set_option("mtrr_chunk_size", "256M");
		set_option("mtrr_gran_size", "0");
		set_option("mtrr_spare_reg_nr", "1");
	}
	static void set_option(const char *name, const char *value)
	{
		char buf[32] = "";
		if (value)
			strcpy(buf, value);
		// A null value stands for an option given without an equals sign, which the option's
		// parser may accept or reject.
		do_early_param((char *)name, value ? buf : nullptr);
	}
	// The variable registers the boot CPU ended with: {base, size, type} in MB.
	static std::vector<std::array<uint64_t, 3>> layout()
	{
		std::vector<std::array<uint64_t, 3>> out;
		for (unsigned int i = 0; i < num_var_ranges; i++) {
			// Taken from the kept boot state, not from the MSRs, and registers without the valid
			// bit 0x800 are left out.
			const mtrr_var_range &v = mtrr_state.var_ranges[i];
			if (!(v.mask_lo & 0x800))
				continue;
			uint64_t base = ((uint64_t)v.base_hi << 32 | v.base_lo) & ~0xfffULL;
			uint64_t mask = ((uint64_t)v.mask_hi << 32 | v.mask_lo) & 0xffffff000ULL;
			// The size is the inverted mask plus one: 0xff0000000 gives 0x0fffffff + 1, which is
			// 256 MB.
			out.push_back({base / MB, (((~mask) & 0xfffffffffULL) + 1) / MB, v.base_lo & 0xffu});
		}
		return out;
	}
};

TEST_F(mtrr_layout, OptionsWithoutValues)
{
	// The two sizes cannot do without a value and are reported as malformed; the others are
	// accepted bare.
	struct option_case {
		const char *name;
		bool malformed;
	} cases[] = {
		{"mtrr_chunk_size", true}, {"mtrr_gran_size", true},      {"mtrr_spare_reg_nr", false},
		{"enable_mtrr_cleanup", false}, {"disable_mtrr_cleanup", false},
	};
	for (const option_case &c : cases) {
		host_log_clear();
		set_option(c.name, nullptr);
		EXPECT_EQ(host_log().find("Malformed early option") != std::string::npos, c.malformed) << c.name;
	}
	set_option("mtrr_spare_reg_nr", "1");
}

TEST_F(mtrr_layout, CleanupIsOffByDefault)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	var(1, 2 * GB, 1 * GB, MTRR_TYPE_WRBACK);
	var(2, 3 * GB - 256 * MB, 256 * MB, MTRR_TYPE_UNCACHABLE);
	boot();
	// The clean-up logs this total when it runs, so its absence, with the three registers still in
	// place, shows that it did not.
	EXPECT_EQ(host_log().find("total RAM covered"), std::string::npos);
	EXPECT_EQ(layout().size(), 3u);
}

TEST_F(mtrr_layout, CleanupFindsAnEquivalentLayout)
{
	// 3.5 GB of write-back built from five registers with a hole; firmware used 4 of 8.
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	var(1, 2 * GB, 1 * GB, MTRR_TYPE_WRBACK);
	var(2, 3 * GB, 512 * MB, MTRR_TYPE_WRBACK);
	var(3, 3 * GB + 256 * MB, 256 * MB, MTRR_TYPE_UNCACHABLE);
	set_option("enable_mtrr_cleanup", nullptr);
	// SetUp left the granularity at 0 too. With neither size given, the clean-up searches for a
	// pair itself and logs the one it chose.
	set_option("mtrr_chunk_size", "0");
	boot();
	// 2048 + 1024 + 512 MB of write-back less the 256 MB hole.
	EXPECT_NE(host_log().find("total RAM covered: 3328M"), std::string::npos) << host_log();
	EXPECT_NE(host_log().find("Found optimal setting for mtrr clean up"), std::string::npos);
	// The new layout covers the same memory: the effective types agree everywhere.
	for (uint64_t a = 0; a < 4 * GB; a += 64 * MB)
		EXPECT_EQ(mtrr_type_lookup(a, a + 4096) == MTRR_TYPE_WRBACK, a < 3 * GB + 256 * MB) << std::hex << a;
	EXPECT_LE(layout().size(), 7u) << "one register kept spare";
}

TEST_F(mtrr_layout, GivenChunkAndGranularityAreUsedWhenExact)
{
	var(0, 0, 4 * GB, MTRR_TYPE_WRBACK);
	var(1, 3 * GB + 512 * MB, 512 * MB, MTRR_TYPE_UNCACHABLE);
	set_option("enable_mtrr_cleanup", nullptr);
	// Together with the 256M chunk size from SetUp this makes a complete pair, which is tried
	// before any search.
	set_option("mtrr_gran_size", "64K");
	boot();
	EXPECT_EQ(host_log().find("Found optimal"), std::string::npos) << "the pair was taken directly";
	EXPECT_NE(host_log().find("gran_size: 64K \tchunk_size: 256M \tnum_reg: "), std::string::npos) << host_log();
	EXPECT_TRUE(changed_by_mtrr_cleanup);
	auto l = layout();
	ASSERT_FALSE(l.empty());
	// The hole starts at 3584 MB, a multiple of the 128 MB step, so the first sample inside it
	// lies exactly on the boundary.
	for (uint64_t a = 0; a < 4 * GB; a += 128 * MB)
		EXPECT_EQ(mtrr_type_lookup(a, a + 4096) == MTRR_TYPE_WRBACK, a < 3 * GB + 512 * MB) << std::hex << a;
}

TEST_F(mtrr_layout, MemoryAboveFourGigabytesBehindTom2)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	boot_cpu_data.x86 = 0x10;
	// Bits 21 and 22 enable the second top of memory and make the memory from 4 GB up to it
	// write-back without a variable register. 6 GB is 0x180000000, or 6144 MB.
	host_msr_set(MSR_K8_SYSCFG, 3u << 21);
	host_msr_set(MSR_K8_TOP_MEM2, 6 * GB);
	var(0, 0, 4 * GB, MTRR_TYPE_WRBACK);
	var(1, 3 * GB + 512 * MB, 512 * MB, MTRR_TYPE_UNCACHABLE);
	set_option("enable_mtrr_cleanup", nullptr);
	set_option("mtrr_gran_size", "64K");
	boot();
	EXPECT_NE(host_log().find("TOM2: 0000000180000000 aka 6144M"), std::string::npos) << host_log();
	EXPECT_EQ(host_log().find("invalid mtrr_gran_size"), std::string::npos) << "the trial equals the firmware's";
	EXPECT_TRUE(changed_by_mtrr_cleanup);
	// The firmware's registers end at 4 GB and the default type is uncachable, so write-back at 5
	// GB has to come from TOM2.
	EXPECT_EQ(mtrr_type_lookup(5 * GB, 5 * GB + 4096), MTRR_TYPE_WRBACK) << "TOM2 covers it";
	EXPECT_EQ(mtrr_type_lookup(3 * GB + 600 * MB, 3 * GB + 600 * MB + 4096), MTRR_TYPE_UNCACHABLE);
}

TEST_F(mtrr_layout, SpareRegistersBoundTheChoice)
{
	// Eight write-back pieces with no hole but not mergeable by power-of-two alignment.
	var(0, 0, 1 * GB, MTRR_TYPE_WRBACK);
	var(1, 1 * GB, 512 * MB, MTRR_TYPE_WRBACK);
	var(2, 1 * GB + 512 * MB, 256 * MB, MTRR_TYPE_WRBACK);
	var(3, 1 * GB + 768 * MB, 128 * MB, MTRR_TYPE_WRBACK);
	var(4, 1 * GB + 896 * MB, 64 * MB, MTRR_TYPE_WRBACK);
	var(5, 1 * GB + 960 * MB, 32 * MB, MTRR_TYPE_WRBACK);
	var(6, 1 * GB + 992 * MB, 16 * MB, MTRR_TYPE_WRBACK);
	// The write-back ranges below end at 2032 MB, which is 2 GB - 16 MB. This register lies just
	// above them, where the default is uncachable anyway.
	var(7, 1 * GB + 1008 * MB, 8 * MB, MTRR_TYPE_UNCACHABLE);
	set_option("enable_mtrr_cleanup", nullptr);
	set_option("mtrr_chunk_size", "0");
	// Six of eight registers kept spare leave two for the new layout.
	set_option("mtrr_spare_reg_nr", "6");
	boot();
	// At most 2 registers: 2 GB write-back with a 16 MB hole does it.
	EXPECT_NE(host_log().find("Found optimal setting"), std::string::npos) << host_log();
	EXPECT_EQ(layout().size(), 2u);
	// One sample on each side of the 2032 MB edge: 2031 MB must still be write-back and 2032 MB
	// must not.
	EXPECT_EQ(mtrr_type_lookup(2 * GB - 17 * MB, 2 * GB - 17 * MB + 4096), MTRR_TYPE_WRBACK);
	EXPECT_EQ(mtrr_type_lookup(2 * GB - 16 * MB, 2 * GB - 16 * MB + 4096), MTRR_TYPE_UNCACHABLE);
}

TEST_F(mtrr_layout, TrimReservesRamNoWriteBackRangeCovers)
{
	var(0, 0, 2 * GB, MTRR_TYPE_WRBACK);
	e820_add_region(0, 0x9f000, E820_RAM);
	e820_add_region(0x100000, 2 * GB + 64 * MB - 0x100000, E820_RAM);
	boot();
	// The argument is the page number where RAM ends: 2112 MB is 0x84000. A result of 1 means the
	// map was changed, and RAM then ends at page 0x80000, the end of the write-back range.
	EXPECT_EQ(mtrr_trim_uncached_memory((unsigned long)((2 * GB + 64 * MB) >> 12)), 1);
	EXPECT_NE(host_log().find("losing 64MB of RAM"), std::string::npos) << host_log();
	EXPECT_EQ(e820_end_of_ram_pfn(), (unsigned long)(2 * GB >> 12));

}

TEST_F(mtrr_layout, EmptyRegistersMeanAVirtualMachine)
{
	// SetUp left each register without a valid bit. The trim takes that as a virtual machine's
	// state and leaves the memory map alone, though no write-back range covers any RAM.
	boot();
	EXPECT_EQ(mtrr_trim_uncached_memory(0x80000), 0);
	EXPECT_NE(host_log().find("CPU MTRRs all blank - virtualized system."), std::string::npos);
}

}  // namespace
