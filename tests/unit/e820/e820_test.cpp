// The firmware memory map: repair of crafted maps, the options that edit it, the questions
// asked of it, and the loader's extended maps.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"
#include "memsvc_host.h"
#include "vga_text_host.h"

#include <asm/e820.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/setup.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/mmzone.h>
#include <cstdio>

namespace {

// Ranges are half-open, [start, end), while an e820entry stores a start and a size; the helpers
// below convert between the two, so the tables can be read as maps.
struct ent {
	u64 start, end;
	u32 type;
	bool operator==(const ent &o) const { return start == o.start && end == o.end && type == o.type; }
};

// gtest finds this printer by argument lookup, so it must stay in the same namespace as ent;
// without it a failed comparison would print raw bytes.
std::ostream &operator<<(std::ostream &os, const ent &e)
{
	// The base is switched back to decimal before the type, which also leaves the stream in
	// decimal for whatever is printed next.
	return os << std::hex << "[" << e.start << "-" << e.end << " t" << std::dec << e.type << "]";
}

using ents = std::vector<ent>;

constexpr u32 RAM = E820_RAM, RES = E820_RESERVED, ACPI = E820_ACPI, KERN = E820_RESERVED_KERN;

// Only the first n entries are read. An entry with address 0x100000 and size 0x1000 comes out as
// {0x100000, 0x101000}.
ents entries_of(const e820entry *map, u32 n)
{
	ents out;
	for (u32 i = 0; i < n; i++)
		out.push_back({map[i].addr, map[i].addr + map[i].size, map[i].type});
	return out;
}

ents current_map() { return entries_of(e820.map, e820.nr_map); }

// Builds the live map from scratch, in the order given. Only e820 is cleared: a test that needs
// e820_saved to agree has to copy it over itself.
void set_map(const ents &in)
{
	memset(&e820, 0, sizeof(e820));
	for (const ent &e : in)
		e820_add_region(e.start, e.end - e.start, e.type);
}

class e820_fixture : public testing::Test {
protected:
	// The code under test works on globals that outlive a test, so both maps, the early
	// reservations, the boot parameters and the user-changed flag start from zero here. Other
	// globals a test changes, such as max_pfn_mapped or iomem_resource, are put back by that test.
	void SetUp() override
	{
		memset(&e820, 0, sizeof(e820));
		memset(&e820_saved, 0, sizeof(e820_saved));
		memset(early_res, 0, sizeof(early_res));
		memset(&boot_params, 0, sizeof(boot_params));
		userdef = 0;
	}

	// Runs the early options of a command line, as the early pass does.
	static void early_options(const char *line)
	{
		static char buf[COMMAND_LINE_SIZE];
		// The parser gets a writable copy rather than the literal. strncpy pads the remainder with
		// zeros, so nothing of a longer earlier line survives, and the last byte is never written
		// here and keeps its initial zero.
		strncpy(buf, line, sizeof(buf) - 1);
		parse_early_options(buf);
	}
};

// A raw map in firmware order and the map expected after repair. The name becomes part of the
// test's name, so it must be unique and hold only characters gtest accepts there.
struct sanitize_case {
	const char *name;
	ents in, out;
};

class sanitize : public e820_fixture, public testing::WithParamInterface<sanitize_case> {};

TEST_P(sanitize, RepairsTheMap)
{
	const sanitize_case &c = GetParam();
	// The array has the full capacity because repair can produce more entries than it was given;
	// each row's input must fit in it too.
	e820entry map[E820_X_MAX] = {};
	for (size_t i = 0; i < c.in.size(); i++)
		map[i] = {c.in[i].start, c.in[i].end - c.in[i].start, c.in[i].type};
	// The count goes in and comes out through the same variable: the splitting row starts with 2
	// and ends with 3.
	u32 n = (u32)c.in.size();
	ASSERT_EQ(sanitize_e820_map(map, E820_X_MAX, &n), 0);
	EXPECT_EQ(entries_of(map, n), c.out);
}

// Where ranges overlap, the higher type holds for the overlap. In the mixed row RAM gives way to
// ACPI at 0x8000, the kernel-reserved range cuts 0xc000-0xd000 out of that, and ACPI resumes at
// 0xd000 until 0x20000. Neighbours merge only when their types match. The last row ends at
// 0xffffffffffffffff, the highest end that does not wrap.
INSTANTIATE_TEST_SUITE_P(
	e820, sanitize,
	testing::Values(
		sanitize_case{"ReservedInsideRamSplitsIt",
			      {{0, 0x100000, RAM}, {0x40000, 0x50000, RES}},
			      {{0, 0x40000, RAM}, {0x40000, 0x50000, RES}, {0x50000, 0x100000, RAM}}},
		sanitize_case{"TouchingRamMerges", {{0, 0x1000, RAM}, {0x1000, 0x3000, RAM}}, {{0, 0x3000, RAM}}},
		sanitize_case{"RamAndReservedSharingAnEndStayApart",
			      {{0, 0x1000, RAM}, {0x1000, 0x2000, RES}},
			      {{0, 0x1000, RAM}, {0x1000, 0x2000, RES}}},
		sanitize_case{"ZeroLengthEntriesVanish",
			      {{0, 0x1000, RAM}, {0x5000, 0x5000, RES}, {0x1000, 0x3000, RAM}},
			      {{0, 0x3000, RAM}}},
		sanitize_case{"UnsortedInputComesOutSorted",
			      {{0x100000, 0x200000, RAM}, {0, 0x9f000, RAM}, {0xf0000, 0x100000, RES}},
			      {{0, 0x9f000, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x200000, RAM}}},
		sanitize_case{"HigherTypeWinsAndKernelReservedBeatsAll",
			      {{0, 0x10000, RAM}, {0x8000, 0x20000, ACPI}, {0xc000, 0xd000, KERN}},
			      {{0, 0x8000, RAM}, {0x8000, 0xc000, ACPI}, {0xc000, 0xd000, KERN},
			       {0xd000, 0x20000, ACPI}}},
		sanitize_case{"DuplicatesCollapse", {{0, 0x1000, RAM}, {0, 0x1000, RAM}}, {{0, 0x1000, RAM}}},
		sanitize_case{"EntryEndingAtTheTopIsKept",
			      {{0, 0x1000, RAM}, {0xfffffffffffff000ULL, 0xffffffffffffffffULL, RES}},
			      {{0, 0x1000, RAM}, {0xfffffffffffff000ULL, 0xffffffffffffffffULL, RES}}}),
	[](const testing::TestParamInfo<sanitize_case> &i) { return i.param.name; });

TEST_F(e820_fixture, SanitizeRefusesWrappingEndsAndShortMapsAndLeavesThemAlone)
{
	// The second entry wraps: 0xfffffffffffff000 + 0x2000 is 0x1000, below its own start. The
	// zero-length third entry would be dropped by a repair, so it also shows whether any work was
	// done before the refusal.
	e820entry map[3] = {{0, 0x1000, RAM}, {0xfffffffffffff000ULL, 0x2000, RES}, {0x5000, 0, RAM}};
	e820entry copy[3];
	memcpy(copy, map, sizeof(map));
	u32 n = 3;
	EXPECT_EQ(sanitize_e820_map(map, 3, &n), -1);
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(memcmp(map, copy, sizeof(map)), 0);

	// With a count of 1 only the valid first entry is considered, so the refusal comes from the
	// count: a map of fewer than two entries is not accepted.
	n = 1;
	EXPECT_EQ(sanitize_e820_map(map, 3, &n), -1);
	EXPECT_EQ(n, 1u);
}

TEST_F(e820_fixture, SanitizeNeverWritesPastTheMapItIsGiven)
{
	// Two entries that repair into three: only two fit.
	struct {
		// The guard sits directly behind the map, so a third entry written past the limit of two
		// would overwrite its recognisable values.
		e820entry map[2];
		e820entry guard;
	} area = {{{0, 0x100000, RAM}, {0x40000, 0x10000, RES}}, {0x1234, 0x5678, 77}};
	u32 n = 2;
	ASSERT_EQ(sanitize_e820_map(area.map, 2, &n), 0);
	// The pieces are kept in address order, so the one lost is the last, RAM 0x50000-0x100000.
	EXPECT_EQ(n, 2u);
	EXPECT_EQ(entries_of(area.map, n), (ents{{0, 0x40000, RAM}, {0x40000, 0x50000, RES}}));
	EXPECT_EQ(area.guard.addr, 0x1234u);
	EXPECT_EQ(area.guard.type, 77u);
}

TEST_F(e820_fixture, CountAboveTheMapSizeIsABug)
{
	// The count claims one entry more than the array holds. The death test runs the call in a
	// child process and matches the text it leaves on stderr.
	e820entry map[4] = {};
	u32 n = 5;
	EXPECT_DEATH(sanitize_e820_map(map, 4, &n), "BUG");
}

TEST_F(e820_fixture, AddingToAFullMapDropsTheRegionWithAMessage)
{
	// The regions are 4 KB long and 1 MB apart, so no two touch. The cast comes before the shift,
	// so the address is computed in 64 bits.
	for (int i = 0; i < E820_X_MAX; i++)
		e820_add_region((u64)i << 20, 0x1000, RAM);
	// One region more than fits: the count stays at the limit and the error is logged instead.
	e820_add_region(0x7000000000ULL, 0x1000, RAM);
	EXPECT_EQ(e820.nr_map, (u32)E820_X_MAX);
	EXPECT_NE(host_log().find("<3>Ooops! Too many entries in the memory map!"), std::string::npos);
}

TEST_F(e820_fixture, MemoryMapFromTheZeroPageIsRepairedSavedAndPrinted)
{
	// The RAM above 1 MB is deliberately listed first. The fields are address and size, so
	// 0x100000 + 0xfee0000 gives the end 0xffe0000 expected below.
	boot_params.e820_map[0] = {0x100000, 0xfee0000, RAM};
	boot_params.e820_map[1] = {0, 0x9fc00, RAM};
	boot_params.e820_map[2] = {0x9fc00, 0x400, RES};
	boot_params.e820_entries = 3;
	setup_memory_map();
	ents want = {{0, 0x9fc00, RAM}, {0x9fc00, 0xa0000, RES}, {0x100000, 0xffe0000, RAM}};
	EXPECT_EQ(current_map(), want);
	EXPECT_EQ(entries_of(e820_saved.map, e820_saved.nr_map), want);
	// Repair only reorders these three entries, with no split or merge, so the count in the boot
	// parameters is still 3.
	EXPECT_EQ(boot_params.e820_entries, 3);
	// The printed ends are exclusive, which is why each line can end on the address where the next
	// begins.
	EXPECT_NE(host_log().find("<6>BIOS-provided physical RAM map:\n"
				  "<6> BIOS-e820: 0000000000000000 - 000000000009fc00 (usable)\n"
				  "<6> BIOS-e820: 000000000009fc00 - 00000000000a0000 (reserved)\n"
				  "<6> BIOS-e820: 0000000000100000 - 000000000ffe0000 (usable)\n"),
		  std::string::npos)
		<< host_log();
}

TEST_F(e820_fixture, ShortOrWrappingFirmwareMapFallsBackToTheSizeFields)
{
	// The two size fields count kilobytes above 1 MB. The larger one decides and names the source,
	// and a tie goes to BIOS-e801, as the third row shows.
	struct fallback_case {
		u16 ext_mem_k;
		u32 alt_mem_k;
		const char *who;
		u64 size_k;
	} cases[] = {{0x3c00, 0x1000, "BIOS-88", 0x3c00}, {0x1000, 0x3c00, "BIOS-e801", 0x3c00},
		     {0x1000, 0x1000, "BIOS-e801", 0x1000}};
	// The live map is not cleared between cases, so the exact comparison also shows that each call
	// starts the map afresh instead of appending to the previous one.
	for (const fallback_case &c : cases) {
		memset(&boot_params, 0, sizeof(boot_params));
		// The extended memory size is a 16-bit value at byte 2 of the screen info, copied bytewise
		// so that its type and alignment do not matter.
		memcpy(&boot_params.screen_info[2], &c.ext_mem_k, 2);
		boot_params.alt_mem_k = c.alt_mem_k;
		boot_params.e820_map[0] = {0, 0x9f000, RAM};
		// A single entry is below the minimum that repair accepts, which is what forces the
		// fallback.
		boot_params.e820_entries = 1;
		EXPECT_STREQ(default_machine_specific_memory_setup(), c.who);
		// The kilobytes are shifted to bytes: 0x3c00 << 10 is 0xf00000, so the upper RAM ends at
		// 0x1000000.
		EXPECT_EQ(current_map(), (ents{{0, 0x9f000, RAM}, {0x100000, 0x100000 + (c.size_k << 10), RAM}}));
	}
	// A wrapping entry cannot be repaired either.
	memset(&boot_params, 0, sizeof(boot_params));
	boot_params.e820_map[0] = {0, 0x9f000, RAM};
	boot_params.e820_map[1] = {0xfffffffffffff000ULL, 0x2000, RAM};
	boot_params.e820_entries = 2;
	// The 16-bit field is zero after the memset, so this one wins: 0x1000 KB is 4 MB, giving RAM
	// from 0x100000 to 0x500000.
	boot_params.alt_mem_k = 0x1000;
	EXPECT_STREQ(default_machine_specific_memory_setup(), "BIOS-e801");
	EXPECT_EQ(current_map(), (ents{{0, 0x9f000, RAM}, {0x100000, 0x500000, RAM}}));
}

TEST_F(e820_fixture, UpdateRangeSplitsAnEntryAroundTheRetypedPart)
{
	set_map({{0, 0x100000, RAM}, {0x200000, 0x300000, RAM}});
	// The return value is the number of bytes retyped. This range lies wholly inside the first
	// entry, so it equals the size asked for.
	EXPECT_EQ(e820_update_range(0x40000, 0x10000, RAM, RES), 0x10000u);
	// The range 0x180000-0x280000 starts in a hole, and only the part from 0x200000 overlaps RAM,
	// hence 0x80000 and not 0x100000.
	EXPECT_EQ(e820_update_range(0x180000, 0x100000, RAM, KERN), 0x80000u);
	// The map is compared after update_e820, which puts the split pieces in address order and logs
	// the modified map.
	update_e820();
	EXPECT_EQ(current_map(), (ents{{0, 0x40000, RAM}, {0x40000, 0x50000, RES}, {0x50000, 0x100000, RAM},
				   {0x200000, 0x280000, KERN}, {0x280000, 0x300000, RAM}}));
	EXPECT_NE(host_log().find("<6>modified physical RAM map:"), std::string::npos);
}

TEST_F(e820_fixture, RemoveRangeKeepsOnlyWhatLiesBelow)
{
	set_map({{0, 0x9f000, RAM}, {0x100000, 0x40000000, RAM}, {0x40000000, 0x40100000, RES},
		 {0x50000000, 0x60000000, RAM}});
	// The size is chosen so that start plus size is exactly ~0 and does not wrap. Removed are
	// 0x20000000 bytes from the second entry and 0x10000000 from the last, 0x30000000 together;
	// the reserved range in between stays because only RAM is asked for.
	EXPECT_EQ(e820_remove_range(0x20000000, ~0ULL - 0x20000000, RAM, 1), 0x30000000u);
	update_e820();
	EXPECT_EQ(current_map(), (ents{{0, 0x9f000, RAM}, {0x100000, 0x20000000, RAM}, {0x40000000, 0x40100000, RES}}));
}

// Rows that leave malformed out get false from aggregate initialisation.
struct option_case {
	const char *name;
	const char *line;
	ents after;
	bool malformed;
};

class memory_options : public e820_fixture, public testing::WithParamInterface<option_case> {};

TEST_P(memory_options, EditTheMap)
{
	const option_case &c = GetParam();
	set_map({{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x40000000, RAM},
		 {0xfffc0000, 0x100000000ULL, RES}});
	early_options(c.line);
	// Rows with an error go through update_e820 directly, so whatever was added before the error
	// was noticed is sorted into the map before the comparison.
	if (!c.malformed)
		finish_e820_parsing();
	else
		update_e820();
	EXPECT_EQ(current_map(), c.after);
	// Compared in both directions: a bad line must log the message and a good one must not.
	EXPECT_EQ(host_log().find("Malformed early option") != std::string::npos, c.malformed) << host_log();
}

// The number before the sign is the size and the one after it the place: 16M$64M reserves
// 0x4000000-0x5000000. 1M#2G falls in a hole and still adds an entry. After exactmap the
// firmware's entries are gone, reserved ones too, and 127M@1M ends at 0x8000000. In 1M$3Gxyz the
// region is applied before the trailing letters are found, so it remains in the map although the
// option is reported.
INSTANTIATE_TEST_SUITE_P(
	e820, memory_options,
	testing::Values(
		option_case{"MemKeepsRamBelowAndReservedAbove", "mem=512M",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x20000000, RAM},
			     {0xfffc0000, 0x100000000ULL, RES}}},
		option_case{"MemmapDollarReserves", "memmap=16M$64M",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x4000000, RAM},
			     {0x4000000, 0x5000000, RES}, {0x5000000, 0x40000000, RAM},
			     {0xfffc0000, 0x100000000ULL, RES}}},
		option_case{"MemmapHashMarksAcpiData", "memmap=1M#2G",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x40000000, RAM},
			     {0x80000000, 0x80100000, ACPI}, {0xfffc0000, 0x100000000ULL, RES}}},
		option_case{"MemmapWithoutPlaceActsAsMem", "memmap=256M",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x10000000, RAM},
			     {0xfffc0000, 0x100000000ULL, RES}}},
		option_case{"ExactmapBuildsFromNothing", "memmap=exactmap memmap=640K@0 memmap=127M@1M",
			    {{0, 0xa0000, RAM}, {0x100000, 0x8000000, RAM}}},
		option_case{"GarbageIsMalformedAndChangesNothing", "memmap=junk",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x40000000, RAM},
			     {0xfffc0000, 0x100000000ULL, RES}},
			    true},
		option_case{"TrailingGarbageIsMalformedButTheEditStays", "memmap=1M$3Gxyz",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x40000000, RAM},
			     {0xc0000000, 0xc0100000, RES}, {0xfffc0000, 0x100000000ULL, RES}},
			    true},
		option_case{"MissingValuesAreMalformed", "mem memmap",
			    {{0, 0x9fc00, RAM}, {0xf0000, 0x100000, RES}, {0x100000, 0x40000000, RAM},
			     {0xfffc0000, 0x100000000ULL, RES}},
			    true}),
	[](const testing::TestParamInfo<option_case> &i) { return i.param.name; });

TEST_F(e820_fixture, UserMapIsPrintedOnlyWhenTheUserChangedIt)
{
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x40000000, RAM}});
	// No option has run, so the user-changed flag is still zero and nothing is printed. This must
	// be checked before the next option, since the log accumulates.
	finish_e820_parsing();
	EXPECT_EQ(host_log().find("user-defined"), std::string::npos);
	early_options("mem=128M");
	finish_e820_parsing();
	EXPECT_NE(host_log().find("<6>user-defined physical RAM map:\n"
				  "<6> user: 0000000000000000 - 000000000009fc00 (usable)\n"
				  "<6> user: 0000000000100000 - 0000000008000000 (usable)\n"),
		  std::string::npos)
		<< host_log();
}

// The panic's reason goes to the early console first: the VGA screen when none was named.
TEST_F(e820_fixture, UnusableUserMapsPanic)
{
	host_vga_text_reset();
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x40000000, RAM}});
	// Exactmap followed by one region leaves a single entry, which repair refuses. The block runs
	// in a child process, so the map set above is intact for the second case.
	EXPECT_DEATH(
		{
			early_options("memmap=exactmap memmap=64M@0");
			finish_e820_parsing();
		},
		"Kernel panic - not syncing: Invalid user supplied memory map");
	// Here the start plus the size overflows 64 bits, so the added entry ends below its start and
	// repair refuses the whole map.
	EXPECT_DEATH(
		{
			early_options("memmap=0xffffffffffffffff@0xfffffffffffff000");
			finish_e820_parsing();
		},
		"Kernel panic - not syncing: Invalid user supplied memory map");
}

TEST_F(e820_fixture, MemNopentiumDropsLargePages)
{
	// The bit is set first so that the option has something to clear. It is bit 3 of the first
	// capability word, which SetUp does not restore.
	boot_cpu_data.x86_capability[0] = 1u << 3;
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x40000000, RAM}});
	early_options("mem=nopentium");
	EXPECT_EQ(boot_cpu_data.x86_capability[0] & (1u << 3), 0u);
	// This form of mem= does not edit the map, so it must not mark the map as changed by the user.
	EXPECT_EQ(userdef, 0);
}

TEST_F(e820_fixture, EndOfRamIsCappedAtTheArchitectureLimit)
{
	// RAM ends at 0x1400000000, frame 0x1400000, beyond the limit of 0x1000000 frames, so the
	// limit is returned. The low variant stops at frame 0x100000, which is 4 GB.
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x1400000000ULL, RAM}});
	EXPECT_EQ(e820_end_of_ram_pfn(), 0x1000000ul);
	EXPECT_EQ(e820_end_of_low_ram_pfn(), 0x100000ul);
	EXPECT_NE(host_log().find("<6>last_pfn = 0x1000000 max_arch_pfn = 0x1000000"), std::string::npos);

	// Without a cap in play the answer is the end of the last RAM, 0x7ffe0000 >> 12; the reserved
	// range above it does not count.
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x7ffe0000, RAM}, {0x7ffe0000, 0x80000000, RES}});
	EXPECT_EQ(e820_end_of_ram_pfn(), 0x7ffe0ul);
}

TEST_F(e820_fixture, PciGapIsTheLargestHoleBelow4GWithTheLowerOfEqualOnes)
{
	// Holes: 0x10000000-0x20000000 and 0x30000000-0x40000000 (equal), 0xf0000000-0xfffc0000 smaller.
	set_map({{0, 0x10000000, RAM}, {0x20000000, 0x30000000, RES}, {0x40000000, 0xf0000000, RES},
		 {0xfffc0000, 0x100000000ULL, RES}, {0x100000000ULL, 0x200000000ULL, RAM}});
	e820_setup_gap();
	EXPECT_EQ(pci_mem_start, 0x10000000ul);
	EXPECT_NE(host_log().find("<6>Allocating PCI resources starting at 10000000 (gap: 10000000:10000000)"),
		  std::string::npos)
		<< host_log();

	// The only hole left below 4 GB, 0x9fc00-0x100000, is too small to use, so the fallback start
	// and size are reported. The start equals that of the first half, so it is the log line that
	// tells the two apart.
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0xffe00000, RAM}, {0xffe00000, 0x100000000ULL, RES}});
	host_log_clear();
	e820_setup_gap();
	EXPECT_EQ(pci_mem_start, 0x10000000ul);
	EXPECT_NE(host_log().find("(gap: 10000000:400000)"), std::string::npos) << host_log();
}

TEST_F(e820_fixture, FreeAreasStepOverReservationsAndKeepAlignment)
{
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x1000000, RAM}});
	// The second argument is an end, not a size. TEXT therefore covers 0x100000-0x180800, which
	// ends in mid-page on purpose.
	reserve_early(0, 0x1000, "BIOS data page");
	reserve_early(0x100000, 0x180800, "TEXT");
	EXPECT_EQ(find_e820_area(0x1000, 0x1000000, 0x10000, 0x1000), 0x1000u);
	// From 0x90000 the first entry has 0xfc00 bytes left, less than the 0x10000 wanted. In the
	// second, the search continues at 0x180800, rounded up to 0x181000.
	EXPECT_EQ(find_e820_area(0x90000, 0x1000000, 0x10000, 0x1000), 0x181000u)
		<< "the first entry's tail is too short; the reservation is stepped over";
	// The same search with 1 MB alignment rounds 0x180800 up to 0x200000.
	EXPECT_EQ(find_e820_area(0x90000, 0x1000000, 0x10000, 0x100000), 0x200000u);
	// The upper bound lies inside the TEXT reservation, so no candidate ends below it; ~0 means
	// that nothing was found.
	EXPECT_EQ(find_e820_area(0x90000, 0x180000, 0x10000, 0x1000), ~0ULL) << "nothing ends below end";
	// 32 MB is more than either entry holds, so the failure here comes from the size alone.
	EXPECT_EQ(find_e820_area(0, ~0ULL, 0x2000000, 0x1000), ~0ULL);

	u64 size = 0;
	// This search takes no wanted size: it returns the first free start and stores how far the
	// area reaches, here to the end of the entry at 0x1000000.
	EXPECT_EQ(find_e820_area_size(0x100000, &size, 0x1000), 0x181000u);
	EXPECT_EQ(size, 0x1000000u - 0x181000u);
	reserve_early(0x400000, 0x500000, "HOLE");
	EXPECT_EQ(find_e820_area_size(0x100000, &size, 0x1000), 0x181000u);
	EXPECT_EQ(size, 0x400000u - 0x181000u) << "cut where the next reservation starts";
	// Together with the BIOS data page this covers the first entry completely, 0-0x9fc00.
	reserve_early(0x1000, 0x9fc00, "ALL LOW");
	EXPECT_EQ(find_e820_area_size(0, &size, 0x1000), 0x181000u) << "a covered entry is skipped";
}

TEST_F(e820_fixture, ActiveRegionsAreWholeRamFramesWithinTheLimits)
{
	// Both edges are off page boundaries, to show the rounding inward: the end 0x9fc00 gives frame
	// 0x9f and the start 0x100800 gives frame 0x101.
	set_map({{0, 0x9fc00, RAM}, {0x9fc00, 0xa0000, RES}, {0x100800, 0x7ffe0000, RAM}, {0x100000000ULL, 0x140000000ULL, RAM}});
	// SetUp does not clear the active ranges, so they are emptied before and after use.
	remove_all_active_ranges();
	// The limit is frame 0x100000, exactly where the last RAM entry starts, so that one is left
	// out.
	e820_register_active_regions(0, 0, 0x100000);
	ASSERT_EQ(nr_nodemap_entries, 2);
	EXPECT_EQ(early_node_map[0].start_pfn, 0u);
	EXPECT_EQ(early_node_map[0].end_pfn, 0x9fu);
	EXPECT_EQ(early_node_map[1].start_pfn, 0x101u);
	EXPECT_EQ(early_node_map[1].end_pfn, 0x7ffe0u);
	remove_all_active_ranges();
	// The hole is the range minus its whole RAM frames: 0x9f + 0xeff is 0xf9e frames, which leaves
	// 0x62000 bytes, frames 0x9f to 0x100.
	EXPECT_EQ(e820_hole_size(0, 0x1000000), 0x1000000u - ((0x9fu + 0x1000u - 0x101u) << 12));
}

TEST_F(e820_fixture, NosaveRegionsCoverHolesAndNonRam)
{
	set_map({{0, 0x9fc00, RAM}, {0x9fc00, 0xa0000, RES}, {0x100000, 0x8000000, RAM},
		 {0x8000000, 0x8001000, E820_NVS}, {0x9000000, 0xa000000, RAM}});
	e820_mark_nosave_regions(0x8000);
	// Frame 0x9f is only partly RAM, so it counts as part of the gap before the reserved entry.
	// The reserved entry rounded inward is empty, {0xa0, 0xa0}, and is still recorded. The hole up
	// to 0x100 follows, and the next RAM ends at the limit, frame 0x8000.
	EXPECT_EQ(host_memsvc().nosave, (std::vector<host_range>{{0x9f, 0xa0}, {0xa0, 0xa0}, {0xa0, 0x100}}))
		<< "the walk stops once it reaches the limit";
	e820_mark_nvs_memory();
	// The pair here is an address and a size, unlike the frame pairs above.
	EXPECT_EQ(host_memsvc().nvs, (std::vector<host_range>{{0x8000000, 0x1000}}));
}

// A setup_data node with n e820 entries, laid in host memory reached through the direct
// mapping arithmetic.
struct alignas(4096) node_area {
	unsigned char bytes[3 * 4096];
	setup_data *node() { return (setup_data *)bytes; }
	u64 phys() { return host_phys_of(bytes); }
	// Wipes the whole area, so entries must be written after it. The length is only what the
	// header claims; it is not checked against the bytes, which lets a test claim far too much.
	void fill(u32 type, u32 len, u64 next = 0)
	{
		memset(bytes, 0, sizeof(bytes));
		node()->type = type;
		node()->len = len;
		node()->next = next;
	}
	void entry(int i, u64 addr, u64 size, u32 type)
	{
		e820entry e = {addr, size, type};
		// Entries are 20 bytes and follow one another without padding, so they are copied in
		// bytewise rather than stored through a possibly misaligned pointer.
		memcpy(node()->data + i * sizeof(e820entry), &e, sizeof(e));
	}
};
// As elements of one array, nodes[1] lies exactly three pages above nodes[0]; the setup_data test
// relies on that order.
node_area nodes[2];

TEST_F(e820_fixture, ExtendedMapNodesAppendEntriesAndLongOnesAreMappedWhole)
{
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x8000000, RAM}});
	nodes[0].fill(SETUP_E820_EXT, 2 * sizeof(e820entry));
	// Starts where the existing RAM ends, so the two must come out merged as 0x100000-0x10000000.
	nodes[0].entry(0, 0x8000000, 0x8000000, RAM);
	nodes[0].entry(1, 0x20000000, 0x1000, RES);
	parse_e820_ext(nodes[0].node(), (unsigned long)nodes[0].phys());
	EXPECT_EQ(current_map(), (ents{{0, 0x9fc00, RAM}, {0x100000, 0x10000000, RAM}, {0x20000000, 0x20001000, RES}}));
	EXPECT_TRUE(host_early_ioremap().maps.empty()) << "a node within its first page needs no new mapping";

	// 250 entries: 5016 bytes, more than the first page.
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x8000000, RAM}});
	nodes[0].fill(SETUP_E820_EXT, 250 * sizeof(e820entry));
	// Alternating types 16 MB apart keep the entries from merging, so each one needs a slot of its
	// own.
	for (int i = 0; i < 250; i++)
		nodes[0].entry(i, 0x100000000ULL + ((u64)i << 24), 0x1000, i % 2 ? RAM : RES);
	parse_e820_ext(nodes[0].node(), (unsigned long)nodes[0].phys());
	ASSERT_EQ(host_early_ioremap().maps.size(), 1u);
	EXPECT_EQ(host_early_ioremap().maps[0].size, 250 * sizeof(e820entry) + sizeof(setup_data));
	// The live count is back at zero, so the mapping made for the long node was undone.
	EXPECT_EQ(host_early_ioremap().live, 0);
	EXPECT_EQ(e820.nr_map, (u32)E820_X_MAX) << "the map fills up and takes no more";
	EXPECT_NE(host_log().find("Ooops! Too many entries"), std::string::npos);
	EXPECT_EQ(host_log().find("Ooops!"), host_log().rfind("Ooops!")) << "said once";
}

TEST_F(e820_fixture, CraftedExtendedMapsAreBounded)
{
	set_map({{0, 0x9fc00, RAM}, {0x100000, 0x8000000, RAM}});
	// A length no early mapping can hold: nothing is read past the node's page.
	host_early_ioremap().refuse_above = 64 * 4096;
	nodes[0].fill(SETUP_E820_EXT, 0xffffffff);
	parse_e820_ext(nodes[0].node(), (unsigned long)nodes[0].phys());
	EXPECT_EQ(current_map(), (ents{{0, 0x9fc00, RAM}, {0x100000, 0x8000000, RAM}}));

	// An entry whose end wraps stops the copy there.
	nodes[0].fill(SETUP_E820_EXT, 3 * sizeof(e820entry));
	nodes[0].entry(0, 0x10000000, 0x1000, RAM);
	nodes[0].entry(1, 0xfffffffffffff000ULL, 0x2000, RAM);
	// This entry is valid by itself; its absence from the result shows that the copy stops at the
	// bad one instead of skipping it.
	nodes[0].entry(2, 0x20000000, 0x1000, RAM);
	parse_e820_ext(nodes[0].node(), (unsigned long)nodes[0].phys());
	EXPECT_EQ(current_map(), (ents{{0, 0x9fc00, RAM}, {0x100000, 0x8000000, RAM}, {0x10000000, 0x10001000, RAM}}));
}

TEST_F(e820_fixture, SetupDataNodesBecomeKernelReservedAndCyclesEnd)
{
	u64 base = nodes[0].phys() & ~0xfffULL;
	set_map({{0, 0x9fc00, RAM}, {base - 0x100000, base + 0x100000, RAM}});
	// A type that is not an extended map is reserved all the same: 16 bytes of header plus 100 of
	// data give the 116 expected below.
	nodes[1].fill(7, 100, 0);
	// With length 0 only the 16-byte header is reserved. The link holds a physical address, as
	// does the list head in the boot parameters.
	nodes[0].fill(SETUP_E820_EXT, 0, nodes[1].phys());
	boot_params.hdr.setup_data = nodes[0].phys();
	e820_reserve_setup_data();
	EXPECT_EQ(current_map(), (ents{{0, 0x9fc00, RAM},
				   {base - 0x100000, base, RAM},
				   {base, base + 16, KERN},
				   {base + 16, nodes[1].phys(), RAM},
				   {nodes[1].phys(), nodes[1].phys() + 116, KERN},
				   {nodes[1].phys() + 116, base + 0x100000, RAM}}));
	EXPECT_EQ(entries_of(e820_saved.map, e820_saved.nr_map), current_map());
	EXPECT_NE(host_log().find("<6>extended physical RAM map:\n<6> reserve setup_data: "), std::string::npos);

	// A list that points back at itself is followed a bounded number of steps.
	host_early_ioremap() = {};
	// The node's link is its own address, so only the step limit can end the walk; each step makes
	// one mapping and undoes it.
	nodes[0].fill(9, 8, nodes[0].phys());
	e820_reserve_setup_data();
	EXPECT_EQ(host_early_ioremap().maps.size(), (size_t)SETUP_DATA_MAX_NODES);
	EXPECT_EQ(host_early_ioremap().live, 0);
}

}  // namespace

namespace {

// Lists the children of a resource depth first, one line each, indented by two spaces per level.
// The root itself is not printed, and ends are inclusive, as resources store them.
std::string tree(const resource *root, int depth = 0)
{
	std::string out;
	char buf[96];
	for (const resource *r = root->child; r; r = r->sibling) {
		snprintf(buf, sizeof(buf), "%*s%llx-%llx %s%s\n", depth * 2, "", r->start, r->end, r->name,
			 (r->flags & RES_BUSY) ? " busy" : "");
		out += buf;
		out += tree(r, depth + 1);
	}
	return out;
}

// The map published as resources: reserved ranges above 1 MB wait for the PCI survey, which
// may find devices inside them; RAM ends get a "RAM buffer" up to the next boundary.
TEST_F(e820_fixture, MapIsPublishedAsResources)
{
	// The tree is global, so the root is copied, its children are detached to start empty, and the
	// copy is put back at the end.
	resource saved = iomem_resource;
	iomem_resource.child = nullptr;
	set_map({{0, 0x9fc00, RAM}, {0x9fc00, 0xa0000, RES}, {0x100000, 0x7ff0000, RAM},
		 {0x7fff800, 0x8000000, ACPI}, {0xfec00000, 0xfec01000, RES}});
	memcpy(&e820_saved, &e820, sizeof(e820));
	e820_reserve_resources();
	EXPECT_EQ(tree(&iomem_resource), "0-9fbff System RAM busy\n"
					 "9fc00-9ffff reserved busy\n"
					 "100000-7feffff System RAM busy\n"
					 "7fff800-7ffffff ACPI Tables busy\n");
	// The firmware map takes all five entries, including the reserved one at 0xfec00000 that the
	// tree does not show yet.
	EXPECT_EQ(host_memsvc().firmware_map.size(), 5u);
	EXPECT_EQ(host_memsvc().firmware_map[2], "100000-7feffff System RAM");

	e820_reserve_resources_late();
	// The late step adds the high reserved range without the busy flag. The RAM buffer starts at
	// the RAM end 0x7ff0000 and is cut at 0x7fff7ff, just before the ACPI range; the RAM ending at
	// 0x9fc00 gets none, as a reserved range follows at once.
	EXPECT_EQ(tree(&iomem_resource), "0-9fbff System RAM busy\n"
					 "9fc00-9ffff reserved busy\n"
					 "100000-7feffff System RAM busy\n"
					 "7ff0000-7fff7ff RAM buffer busy\n"
					 "7fff800-7ffffff ACPI Tables busy\n"
					 "fec00000-fec00fff reserved\n");
	iomem_resource = saved;
}

}  // namespace

namespace {

// The MP-table copy takes the top of the first free area large enough, below the direct
// mapping's end, out of both maps.
TEST_F(e820_fixture, EarlyReserveTakesTheTopOfAFreeAreaFromBothMaps)
{
	set_map({{0, 0x9fc00, RAM}, {0x9fc00, 0xa0000, RES}, {0x100000, 0x8000000, RAM}});
	memcpy(&e820_saved, &e820, sizeof(e820));
	// Leaves 0xc00 bytes free in the first entry, too few for the 0x1000 asked for, so the search
	// moves on to the RAM at 1 MB.
	reserve_early(0, 0x9f000, "LOW");
	unsigned long saved_mapped = max_pfn_mapped;
	// The direct mapping now ends at 0x1000 frames, 16 MB. The top of the usable area is then
	// 0x1000000 - 0x1000 = 0xfff000.
	max_pfn_mapped = 0x1000;

	EXPECT_EQ(early_reserve_e820(0, 0x1000, 16), 0xfff000u) << "the first area big enough, cut at the mapping's end";
	ents want = {{0, 0x9fc00, RAM}, {0x9fc00, 0xa0000, RES}, {0x100000, 0xfff000, RAM},
		     {0xfff000, 0x1000000, RES}, {0x1000000, 0x8000000, RAM}};
	EXPECT_EQ(current_map(), want);
	EXPECT_EQ(entries_of(e820_saved.map, e820_saved.nr_map), want);
	EXPECT_NE(host_log().find("<6>update e820 for early_reserve_e820"), std::string::npos);

	// The search starts at 32 MB, past the 16 MB that are mapped; 0 reports the failure.
	EXPECT_EQ(early_reserve_e820(0x2000000, 0x1000, 16), 0u) << "free area above the direct mapping";
	max_pfn_mapped = saved_mapped;
}

}  // namespace
