// The partition probe and its readers over disks in host memory: tables built here field by
// field (with their edge cases and the damaged forms that must not be trusted) and images made
// by Debian's partitioning tools, compared with the tools' own listings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "disk_image.h"
#include "host_kernel.h"
#include "part_disk_host.h"

#include "../../../fs/partitions/check.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// Start and size are in 512-byte sectors whatever the disk's logical block size.
struct found {
	uint64_t from, size;
	int flags;
	bool operator==(const found &o) const { return from == o.from && size == o.size && flags == o.flags; }
};
using table = std::map<int, found>;

struct scan_result {
	int res;  // 1 found, 0 unknown, negative error
	table parts;
	std::string log;
};

// The probe as a disk scan runs it, over the image, for a disk with the given minors.
scan_result scan(const disk_image &d, int minors = 16, unsigned bs = 512, const char *name = "rdisk0",
		 int extra_flags = 0)
{
	// The simulated disk is given a pointer into the image, so the image has to stay alive and
	// unmoved while the probe runs.
	host_part_disk(d.b.data(), d.b.size(), bs, name);
	host_log_clear();
	// Zeroed memory leaves the fields that are not set below at zero or null.
	gendisk *disk = (gendisk *)kzalloc(sizeof(gendisk), GFP_KERNEL);
	strlcpy(disk->disk_name, name, sizeof(disk->disk_name));
	disk->minors = minors;
	disk->flags = extra_flags;
	scan_result r{0, {}, ""};
	parsed_partitions *state = check_partition(disk, nullptr);
	// The probe has three outcomes: an error pointer, null for an unknown table, or a state that
	// the caller owns and must free. An error pointer must be neither read nor freed.
	if (IS_ERR(state)) {
		r.res = (int)PTR_ERR(state);
	} else if (state) {
		r.res = 1;
		// Slot 0 stands for the whole disk, so partitions start at 1. Slots of size zero are
		// unused and are left out, which lets tests compare whole maps.
		for (int i = 1; i < state->limit; i++)
			if (state->parts[i].size)
				r.parts[i] = {state->parts[i].from, state->parts[i].size, state->parts[i].flags};
		kfree(state);
	}
	kfree(disk);
	r.log = host_log();
	// Checked on every scan, so each test that uses this helper also proves that the readers gave
	// back their sectors, on refused tables as well.
	EXPECT_EQ(host_part_disk_held(), 0) << "a reader kept a sector";
	return r;
}

bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

// ---- The probe ----

TEST(partition_probe, AnEmptyDiskIsUnknownAndNamesItself)
{
	scan_result r = scan(disk_image(64));
	EXPECT_EQ(r.res, 0);
	EXPECT_TRUE(has(r.log, " rdisk0: unknown partition table\n")) << r.log;
}

TEST(partition_probe, AnUnreadableDiskReportsTheErrorOnlyWhenNoReaderKnowsIt)
{
	disk_image d(64);
	host_part_disk(d.b.data(), d.b.size());
	// scan() attaches the disk and probes it in one go, with no moment between to mark a sector
	// bad, so the steps are repeated here.
	scan_result r = [&] {
		host_part_disk_bad_sector(0);
		host_log_clear();
		gendisk *disk = (gendisk *)kzalloc(sizeof(gendisk), GFP_KERNEL);
		strlcpy(disk->disk_name, "sda", sizeof(disk->disk_name));
		disk->minors = 16;
		parsed_partitions *state = check_partition(disk, nullptr);
		kfree(disk);
		// 99 stands for any result that is not an error pointer, so a null or a found table cannot
		// pass for -EIO.
		return scan_result{IS_ERR(state) ? (int)PTR_ERR(state) : 99, {}, host_log()};
	}();
	EXPECT_EQ(r.res, -EIO);
	EXPECT_TRUE(has(r.log, " sda:")) << r.log;
	EXPECT_TRUE(has(r.log, " unable to read partition table\n")) << r.log;
}

TEST(partition_probe, PartitionsOfADiskNamedWithADigitPrintAsP)
{
	disk_image d(4096);
	d.dos_entry(0, 0, 0x83, 64, 100);
	d.dos_entry(0, 1, 0x83, 200, 100);
	// A name that ends in a digit needs the separator, or partition 1 of mmcblk0 would read as
	// mmcblk01.
	for (auto [name, line] : {std::pair<const char *, const char *>{"mmcblk0", " mmcblk0: p1 p2\n"},
				  {"sda", " sda: sda1 sda2\n"}}) {
		scan_result r = scan(d, 16, 512, name);
		EXPECT_EQ(r.res, 1);
		EXPECT_TRUE(has(r.log, line)) << r.log;
	}
}

TEST(partition_probe, PartitionsPastTheEndAreDroppedOrCut)
{
	// The state is built by hand because partition_fit works on a single slot of it and needs no
	// disk. The capacity passed in below is 1000 sectors.
	parsed_partitions *state = (parsed_partitions *)kzalloc(sizeof(parsed_partitions), GFP_KERNEL);
	state->limit = 16;
	state->parts[1] = {1000, 10, 0};
	state->parts[2] = {900, 200, 0};
	state->parts[3] = {0, 1000, 0};
	state->parts[4] = {999, ~0ULL, 0};  // a size whose end would wrap
	host_log_clear();
	EXPECT_FALSE(partition_fit(state, 1, 1000, "sdb"));
	EXPECT_TRUE(partition_fit(state, 2, 1000, "sdb"));
	// 900 + 200 ends at 1100, so the size is cut to the 100 sectors that remain. Slot 3 ends
	// exactly at 1000 and keeps its size.
	EXPECT_EQ(state->parts[2].size, 100u);
	EXPECT_TRUE(partition_fit(state, 3, 1000, "sdb"));
	EXPECT_EQ(state->parts[3].size, 1000u);
	EXPECT_TRUE(partition_fit(state, 4, 1000, "sdb"));
	// 999 plus the largest 64-bit size would wrap round to 998 and seem to fit. Measured against
	// the one sector left after 999, it is cut to 1.
	EXPECT_EQ(state->parts[4].size, 1u);
	std::string log = host_log();
	EXPECT_TRUE(has(log, "sdb: p1 ignored, start 1000 is behind the end of the disk\n")) << log;
	EXPECT_TRUE(has(log, "sdb: p2 size 200 exceeds device capacity, limited to end of disk\n")) << log;
	kfree(state);
}

// ---- MS-DOS ----

disk_image extended_disk()
{
	// p1 primary, p2 extended holding three logicals, the last with the RAID type.
	disk_image d(8192);
	d.dos_entry(0, 0, 0x83, 64, 1000);
	d.dos_entry(0, 1, 0x05, 2048, 4096);
	// In a chain record the data entry counts from the record's own sector, while the link counts
	// from the start of the outer extended partition. The link of 2048 in the second record
	// therefore leads to 4096, not to 3072 + 2048.
	d.dos_entry(2048, 0, 0x83, 64, 500);
	d.dos_entry(2048, 1, 0x05, 1024, 1024);
	d.dos_entry(2048 + 1024, 0, 0x82, 32, 900);
	d.dos_entry(2048 + 1024, 1, 0x05, 2048, 1024);
	d.dos_entry(2048 + 2048, 0, 0xfd, 16, 512);
	return d;
}

TEST(msdos, LogicalPartitionsAreNumberedFromFiveInChainOrder)
{
	scan_result r = scan(extended_disk());
	ASSERT_EQ(r.res, 1);
	// The extended partition appears as a stub of two sectors, not with its 4096, and the logicals
	// carry absolute starts, such as 3072 + 32 for p6.
	table want = {{1, {64, 1000, 0}},
		      {2, {2048, 2, 0}},
		      {5, {2048 + 64, 500, 0}},
		      {6, {3072 + 32, 900, 0}},
		      {7, {4096 + 16, 512, ADDPART_FLAG_RAID}}};
	EXPECT_EQ(r.parts, want);
	EXPECT_TRUE(has(r.log, " rdisk0: p1 p2 < p5 p6 p7 >\n")) << r.log;
}

TEST(msdos, TheExtendedStubCoversOneLogicalBlock)
{
	struct {
		unsigned bs;
		uint32_t size;
		uint64_t stub;
	} cases[] = {{512, 1, 1}, {512, 10, 2}, {4096, 10, 8}};
	// On 512-byte blocks the stub is two sectors, or the partition's own size if that is smaller.
	// On 4096-byte blocks the size of 10 means 80 sectors, and the stub is one block, which is 8
	// sectors.
	for (auto c : cases) {
		disk_image d(4096);
		d.dos_entry(0, 0, 0x05, 8, c.size);
		scan_result r = scan(d, 16, c.bs);
		ASSERT_EQ(r.res, 1);
		EXPECT_EQ(r.parts[1].size, c.stub) << c.bs << " " << c.size;
	}
}

TEST(msdos, NotATableOrLeftToOthers)
{
	disk_image bad_boot(64);
	// A boot flag other than 0 or 0x80 means that the sector is not a partition table, in spite of
	// its 55 aa ending.
	bad_boot.dos_entry(0, 1, 0x83, 8, 8, 0x01);
	EXPECT_EQ(scan(bad_boot).res, 0);

	disk_image fat(64);
	// The boot flag is wrong here too, but the reserved-sector count, the number of FATs and the
	// media byte look like a FAT boot sector. The disk then counts as known with no partitions,
	// instead of unknown.
	fat.dos_entry(0, 0, 0x00, 0, 0, 0xeb);
	fat.le16(14, 1);
	fat.b[16] = 2;
	fat.b[21] = 0xf8;
	scan_result r = scan(fat);
	EXPECT_EQ(r.res, 1);
	EXPECT_TRUE(r.parts.empty());

	disk_image pmbr(64);
	// Type 0xee leaves the disk to the GPT reader, which finds no header, so no reader claims it.
	pmbr.dos_entry(0, 0, 0xee, 1, 63);
	EXPECT_EQ(scan(pmbr).res, 0);  // not a valid GPT either
}

TEST(msdos, ALoopingChainEndsAndTheMinorLimitDropsLaterLogicals)
{
	disk_image loop(4096);
	loop.dos_entry(0, 0, 0x05, 100, 1000);
	// A link of 0 counts from the extended partition at 100 and so leads back to sector 100.
	// Without a data partition no slot is used up on the way, so the slot limit alone could not
	// end this walk.
	loop.dos_entry(100, 0, 0x05, 0, 1000);  // links back to itself, no data
	scan_result r = scan(loop);
	EXPECT_EQ(r.res, 1);
	EXPECT_EQ(r.parts.size(), 1u);
	EXPECT_LE(host_part_disk_last_read(), 100);

	// A chain that loops through a data partition ends at the limit.
	disk_image data_loop(4096);
	data_loop.dos_entry(0, 0, 0x05, 100, 1000);
	data_loop.dos_entry(100, 0, 0x83, 1, 10);
	data_loop.dos_entry(100, 1, 0x05, 0, 1000);
	r = scan(data_loop, 16);
	// Every pass through the loop adds the same data partition under a new number. Sixteen minors
	// allow numbers up to 15, which leaves eleven logicals from 5 on.
	EXPECT_EQ(r.parts.size(), 1u + 11u);  // the stub and logicals 5 to 15
	EXPECT_EQ(r.parts.count(16), 0u);
}

TEST(msdos, GarbageInTheLastTwoEntriesOfARecordIsIgnored)
{
	disk_image d(8192);
	d.dos_entry(0, 0, 0x05, 2048, 1024);
	d.dos_entry(2048, 0, 0x83, 8, 100);
	// The extended partition is 1024 sectors long, so 8 + 5000 ends outside it, while 200 + 100 in
	// the next entry ends inside. The taken entry gets number 6, with no gap for the refused one.
	d.dos_entry(2048, 2, 0x83, 8, 5000);  // runs past the extended partition
	d.dos_entry(2048, 3, 0x83, 200, 100);  // inside: taken
	scan_result r = scan(d);
	EXPECT_EQ(r.parts.size(), 3u);
	EXPECT_EQ(r.parts[6], (found{2048 + 200, 100, 0}));
}

TEST(msdos, StartsAndSizesAreNotWrappedOnLargeBlockDisks)
{
	// 4096-byte blocks: fields times 8 pass 2^32 sectors.
	disk_image d(64);
	// 0x40000000 blocks of eight sectors is 0x200000000, which a 32-bit product would turn into 0.
	// The image has just 64 sectors: the probe reports what the table says, and cutting to the
	// disk's size is left to partition_fit.
	d.dos_entry(0, 0, 0x83, 0x40000000, 0x30000000);
	scan_result r = scan(d, 16, 4096);
	EXPECT_EQ(r.parts[1], (found{0x40000000ULL * 8, 0x30000000ULL * 8, 0}));
}

TEST(msdos, BsdSlicesInsideTheirParentBecomePartitions)
{
	disk_image d(4096);
	d.dos_entry(0, 0, 0xa5, 1000, 2000);
	// The label is in the second sector of the parent partition, which starts at 1000. Its slice
	// offsets are absolute sectors.
	uint64_t l = 1001 * 512;
	d.le32(l, 0x82564557);
	d.le16(l + 138, 4);
	auto slice = [&](int i, uint32_t size, uint32_t off, unsigned char type) {
		d.le32(l + 148 + 16 * i, size);
		d.le32(l + 148 + 16 * i + 4, off);
		d.b[l + 148 + 16 * i + 12] = type;
	};
	// Slice 0 starts at the parent's first sector and ends at 1500, so it becomes p5. The others
	// show three ways of being dropped; just the one that starts at 900 is reported as bad.
	slice(0, 500, 1000, 7);  // inside
	slice(1, 2000, 1000, 7);  // the whole parent: skipped
	slice(2, 100, 900, 7);  // starts before the parent
	slice(3, 100, 1500, 0);  // unused
	scan_result r = scan(d);
	EXPECT_EQ(r.parts[5], (found{1000, 500, 0}));
	EXPECT_EQ(r.parts.size(), 2u);
	EXPECT_TRUE(has(r.log, " p1: <bsd: p5bad subpartition - ignored\n")) << r.log;
	EXPECT_TRUE(has(r.log, " >\n")) << r.log;
}

TEST(msdos, SolarisUnixwareAndMinixLabels)
{
	disk_image d(8192);
	d.dos_entry(0, 0, 0xbf, 1000, 1000);
	d.dos_entry(0, 1, 0x63, 2000, 1000);
	d.dos_entry(0, 2, 0x81, 4000, 1000);
	// The Solaris label is in the second sector of its partition, with slices counted from the
	// partition's start: slice 3 at 10 becomes sector 1010.
	uint64_t v = 1001 * 512;
	d.le32(v + 12, 0x600DDEEE);
	d.le32(v + 16, 1);
	d.le16(v + 30, 8);
	d.le32(v + 72 + 12 * 3 + 4, 10);
	d.le32(v + 72 + 12 * 3 + 8, 20);
	// The UnixWare label is 29 sectors into its partition, and its slice starts are absolute, so
	// 2100 is used as it stands.
	uint64_t u = (2000 + 29) * 512;
	d.le32(u + 4, 0xCA5E600D);
	d.le32(u + 156, 0x600DDEEE);
	d.le16(u + 216 + 12 * 2, 1);
	d.le32(u + 216 + 12 * 2 + 4, 2100);
	d.le32(u + 216 + 12 * 2 + 8, 30);
	// The Minix table is an ordinary MS-DOS table in the first sector of the partition, here with
	// absolute starts.
	d.dos_entry(4000, 0, 0x81, 4010, 40);
	d.dos_entry(4000, 1, 0x81, 4050, 40);
	scan_result r = scan(d);
	table want = {{1, {1000, 1000, 0}}, {2, {2000, 1000, 0}}, {3, {4000, 1000, 0}},
		      {5, {1010, 20, 0}},   {6, {2100, 30, 0}},     {7, {4010, 40, 0}},
		      {8, {4050, 40, 0}}};
	EXPECT_EQ(r.parts, want);
	EXPECT_TRUE(has(r.log, " p1: <solaris: [s3] p5 >\n")) << r.log;

	// An unsupported version gives up this label's slice but not the scan. Three primaries, one
	// UnixWare slice and two Minix entries remain, six in all.
	d.le32(v + 16, 2);
	r = scan(d);
	EXPECT_TRUE(has(r.log, "  cannot handle version 2 vtoc>\n")) << r.log;
	// No Solaris slice: the UnixWare slice and the Minix sub-partitions move up.
	EXPECT_EQ(r.parts.size(), 6u);
	EXPECT_EQ(r.parts[5], (found{2100, 30, 0}));
}

// ---- GPT ----

TEST(efi, AValidTableGivesEntriesNumberedByIndex)
{
	disk_image d = gpt_image(2048, {{34, 99}, {100, 2000}, {2100, 2200}, {200, 299, true}});
	scan_result r = scan(d);
	ASSERT_EQ(r.res, 1);
	// Both ends are inclusive, so 34 to 99 is 66 sectors. The number comes from the place in the
	// array, so the refused third entry leaves a gap and the fourth stays p4.
	table want = {{1, {34, 66, 0}}, {2, {100, 1901, 0}}, {4, {200, 100, ADDPART_FLAG_RAID}}};
	EXPECT_EQ(r.parts, want);  // entry 3 lies past the last LBA
	EXPECT_TRUE(has(r.log, " rdisk0: p1 p2 p4\n")) << r.log;
	EXPECT_FALSE(has(r.log, "GPT:")) << r.log;
}

TEST(efi, FourKibibyteBlocksScaleToSectors)
{
	disk_image d = gpt_image(256, {{6, 9}}, 4096);
	scan_result r = scan(d, 16, 4096);
	// Block 6 is sector 48, and blocks 6 to 9 are four blocks or 32 sectors.
	EXPECT_EQ(r.parts, (table{{1, {48, 32, 0}}}));
}

TEST(efi, ADamagedPrimaryIsReplacedOnlyWhenAsked)
{
	disk_image d = gpt_image(2048, {{34, 99}});
	// The byte lies in the disk GUID, which the header's CRC covers, so the damage shows in the
	// checksum and nowhere else.
	d.b[512 + 60] ^= 1;  // the primary's CRC no longer holds
	EXPECT_EQ(scan(d).res, 0);
	// force_gpt is a global that other tests rely on being 0, so it is set for this one scan and
	// cleared before the checks.
	force_gpt = 1;
	scan_result r = scan(d);
	force_gpt = 0;
	EXPECT_EQ(r.res, 1);
	EXPECT_TRUE(has(r.log, "Primary GPT is invalid, using alternate GPT.\n")) << r.log;
	EXPECT_EQ(r.parts, (table{{1, {34, 66, 0}}}));
}

TEST(efi, AnAlternateAwayFromTheEndIsReported)
{
	disk_image d = gpt_image(2048, {{34, 99}});
	disk_image bigger(4096);
	// The alternate header stays at block 2047 while the disk now ends at 4095, as after copying a
	// disk to a larger one. The primary is still valid, so the table is used and the mismatch is
	// just logged.
	std::copy(d.b.begin(), d.b.end(), bigger.b.begin());
	scan_result r = scan(bigger);
	EXPECT_EQ(r.res, 1);
	EXPECT_TRUE(has(r.log, "GPT:Primary header thinks Alt. header is not at the end of the disk.\n")) << r.log;
	EXPECT_TRUE(has(r.log, "GPT: Use GNU Parted to correct GPT errors.\n")) << r.log;
}

TEST(efi, HeadersThatDoNotDescribeThemselvesAreRefused)
{
	// Each damage is sealed with a correct CRC: only the check of the field itself refuses it.
	struct {
		const char *what;
		void (*damage)(disk_image &);
	} cases[] = {
		{"header smaller than its fields", [](disk_image &d) { d.le32(512 + 12, 60); }},
		{"header larger than its block", [](disk_image &d) { d.le32(512 + 12, 600); }},
		{"entries smaller than an entry", [](disk_image &d) { d.le32(512 + 84, 64); }},
		{"array that wraps in 32 bits", [](disk_image &d) { d.le32(512 + 80, 0x02000001); }},
		{"array past the disk", [](disk_image &d) { d.le32(512 + 80, 100000); }},
		{"header in the wrong place", [](disk_image &d) { d.le64(512 + 24, 7); }},
		{"usable area past the disk", [](disk_image &d) { d.le64(512 + 48, 5000); }},
	};
	for (auto c : cases) {
		disk_image d = gpt_image(2048, {{34, 99}});
		c.damage(d);
		// Without a new checksum the CRC test would refuse each case and hide the check under
		// test. For the wrapping array, 0x02000001 entries of 128 bytes is 0x100000080 bytes,
		// which 32 bits would cut to a harmless-looking 128.
		gpt_reseal(d, 512);
		EXPECT_EQ(scan(d).res, 0) << c.what;
	}
}

TEST(efi, EntriesAreReadAtTheStrideTheHeaderGives)
{
	// With 256-byte entries the second one begins at byte 256 of the array. A reader stepping by
	// 128 would meet an empty entry there and find p2 in the wrong place.
	disk_image d = gpt_image(2048, {{34, 99}, {100, 199}}, 512, 64, 256);
	scan_result r = scan(d);
	EXPECT_EQ(r.parts, (table{{1, {34, 66, 0}}, {2, {100, 100, 0}}}));
}

TEST(efi, AnEntryEndingBeforeItStartsIsSkipped)
{
	disk_image d = gpt_image(2048, {{500, 100}, {100, 199}});
	scan_result r = scan(d);
	// The length 100 - 500 + 1 would wrap to a huge unsigned size. The entry is dropped, but its
	// number stays reserved, so the sound one is still p2.
	EXPECT_EQ(r.parts, (table{{2, {100, 100, 0}}}));
}

TEST(efi, OnlyTheFirstEntriesBelowTheMinorLimitAreUsed)
{
	std::vector<gpt_part> many;
	for (uint64_t i = 0; i < 20; i++)
		many.push_back({100 + 10 * i, 109 + 10 * i});
	scan_result r = scan(gpt_image(2048, many), 16);
	EXPECT_EQ(r.parts.size(), 15u);
	EXPECT_EQ(r.parts.rbegin()->first, 15);
}

// ---- Small readers ----

void seal_ics(disk_image &d, int delta = 0)
{
	// The checksum is a fixed seed plus the first 508 bytes added one by one, stored in the last
	// four. A nonzero delta makes it wrong on purpose.
	uint32_t sum = 0x50617274;
	for (int i = 0; i < 508; i++)
		sum += d.b[i];
	d.le32(508, sum + delta);
}

TEST(small_readers, AcornIcs)
{
	disk_image d(256);
	d.le32(0, 10);
	d.le32(4, 20);
	d.le32(8, 40);
	// A negative size marks a special partition whose length is the magnitude. One sector has no
	// room for both a header and data, so it is passed on unchanged as 40, size 1.
	d.le32(12, (uint32_t)-1);  // one sector, not read
	d.le32(16, 60);
	d.le32(20, (uint32_t)-30);  // hidden marker: one sector later
	d.str(60 * 512, "QuorvPart");
	seal_ics(d);
	scan_result r = scan(d);
	// The third entry covers 30 sectors from 60. Its first sector holds the marker text, so the
	// partition starts at 61 with the remaining 29.
	EXPECT_EQ(r.parts, (table{{1, {10, 20, 0}}, {2, {40, 1, 0}}, {3, {61, 29, 0}}}));
	EXPECT_TRUE(has(r.log, " [ICS] p1 p2 p3\n")) << r.log;
	seal_ics(d, 1);
	EXPECT_EQ(scan(d).res, 0);

	// A sector full of entries ends where the checksum word begins.
	disk_image full(2048);
	// Entries are pairs of words. 63 pairs fill 504 bytes, and the word at 504 would pair with the
	// checksum, so it must not count as a 64th entry.
	for (int off = 0; off < 508; off += 4)
		full.le32(off, 1);
	seal_ics(full);
	// 256 minors give more slots than there are entries, so the end of the table stops the reader
	// and not the slot limit.
	r = scan(full, 256, 512, "sda", DISK_FLAG_EXTENDED_NUMBERS);
	EXPECT_EQ(r.parts.size(), 63u);
}

void seal_sgi(disk_image &d)
{
	d.be32(0, 0x0BE5A941);
	uint32_t sum = 0;
	for (int i = 1; i < 128; i++)
		sum += (uint32_t)d.b[4 * i] << 24 | d.b[4 * i + 1] << 16 | d.b[4 * i + 2] << 8 | d.b[4 * i + 3];
	// The checksum word has to be zero while the sum is taken. Storing the negated sum then makes
	// the 128 big-endian words add up to zero.
	d.be32(4 * 127, 0);
	sum = 0;
	for (int i = 0; i < 127; i++)
		sum += (uint32_t)d.b[4 * i] << 24 | d.b[4 * i + 1] << 16 | d.b[4 * i + 2] << 8 | d.b[4 * i + 3];
	d.be32(4 * 127, 0u - sum);
}

TEST(small_readers, SgiWithItsChecksum)
{
	disk_image d(1024);
	d.be32(312, 100);
	d.be32(316, 50);
	// Entries are 12 bytes: size, start, type. An offset of 24 is therefore the third entry, and
	// it keeps number 3 although the second is empty.
	d.be32(312 + 24, 10);
	d.be32(316 + 24, 300);
	d.be32(320 + 24, 0xfd);
	seal_sgi(d);
	scan_result r = scan(d);
	EXPECT_EQ(r.parts, (table{{1, {50, 100, 0}}, {3, {300, 10, ADDPART_FLAG_RAID}}}));
	d.b[400] ^= 1;
	r = scan(d);
	EXPECT_TRUE(has(r.log, "Dev rdisk0 SGI disklabel: csum bad, label corrupted\n")) << r.log;
	EXPECT_TRUE(r.parts.empty());
}

void seal_sun(disk_image &d)
{
	d.be16(508, 0xDABE);
	// The checksum is the XOR of the other 255 big-endian halfwords, so XOR over the whole sector
	// gives zero. Any field must be set before sealing.
	d.be16(510, 0);
	uint16_t x = 0;
	for (int i = 0; i < 255; i++)
		x ^= (uint16_t)(d.b[2 * i] << 8 | d.b[2 * i + 1]);
	d.be16(510, x);
}

TEST(small_readers, SunCylindersAndVtocIds)
{
	disk_image d(4096);
	d.be16(436, 4);  // tracks
	d.be16(438, 8);  // sectors: 32 per cylinder
	d.be32(444, 0);
	d.be32(448, 4096);
	// Starts are given in cylinders and sizes in sectors: cylinder 10 of 4 * 8 sectors is sector
	// 320, while 64 stays 64.
	d.be32(452, 10);
	d.be32(456, 64);
	d.be32(128, 1);
	d.be16(140, 8);
	d.be32(188, 0x600DDEEE);
	d.be16(142, 0x05);
	d.be16(146, 0xfd);
	seal_sun(d);
	scan_result r = scan(d);
	EXPECT_EQ(r.parts, (table{{1, {0, 4096, ADDPART_FLAG_WHOLEDISK}}, {2, {320, 64, ADDPART_FLAG_RAID}}}));
	// With a count above eight the volume table is not believed. The partitions themselves come
	// from the main label and stay, but the whole-disk and RAID flags are lost with the ids.
	d.be16(140, 9);  // not sane: eight entries, no ids
	seal_sun(d);
	r = scan(d);
	EXPECT_EQ(r.parts, (table{{1, {0, 4096, 0}}, {2, {320, 64, 0}}}));
	d.b[300] ^= 1;
	EXPECT_TRUE(has(scan(d).log, "Dev rdisk0 Sun disklabel: Csum bad, label corrupted\n"));
}

// Seals a block so that its first `longs` big-endian words add up to zero. The checksum field is
// cleared before summing, and a caller that edits the block later has to seal it again.
void amiga_block(disk_image &d, uint64_t n, const char *id, uint32_t longs)
{
	uint64_t o = n * 512;
	d.str(o, id);
	d.be32(o + 4, longs);
	d.be32(o + 8, 0);
	uint32_t sum = 0;
	for (uint32_t i = 0; i < longs; i++)
		sum += (uint32_t)d.b[o + 4 * i] << 24 | d.b[o + 4 * i + 1] << 16 | d.b[o + 4 * i + 2] << 8 |
		       d.b[o + 4 * i + 3];
	d.be32(o + 8, 0u - sum);
}

disk_image amiga_disk(uint64_t rdb_at)
{
	disk_image d(8192);
	uint64_t r = rdb_at * 512;
	d.be32(r + 16, 512);
	d.be32(r + 28, 20);
	amiga_block(d, rdb_at, "RDSK", 64);
	uint64_t p = 20 * 512;
	d.be32(p + 16, 0xffffffff);  // end of list
	// Two surfaces of 16 blocks make 32 blocks per cylinder. Cylinders 2 to 5 inclusive then give
	// a start of 64 and a size of 4 * 32 = 128, as the test expects.
	d.be32(p + 128 + 3 * 4, 2);  // surfaces
	d.be32(p + 128 + 5 * 4, 16);  // blocks per track
	d.be32(p + 128 + 9 * 4, 2);  // low cylinder
	d.be32(p + 128 + 10 * 4, 5);  // high cylinder
	d.be32(p + 128 + 16 * 4, 0x444f5301);  // "DOS\1"
	amiga_block(d, 20, "PART", 64);
	return d;
}

TEST(small_readers, AmigaRdbIsSoughtInTheFirstSixteenSectors)
{
	scan_result r = scan(amiga_disk(3));
	EXPECT_EQ(r.parts, (table{{1, {64, 128, 0}}}));
	EXPECT_TRUE(has(r.log, " RDSK (512) p1 (DOS^A)(res 0 spb 0)\n")) << r.log;
	// The search covers sectors 0 to 15, so a block at 16 is just out of reach.
	EXPECT_EQ(scan(amiga_disk(16)).res, 0);

	disk_image backwards = amiga_disk(0);
	// With cylinders 2 to 1 the count is 1 - 2 + 1 = 0, so there is nothing to add.
	backwards.be32(20 * 512 + 128 + 10 * 4, 1);  // high below low: no partition, no wrap
	amiga_block(backwards, 20, "PART", 64);
	EXPECT_EQ(scan(backwards).parts.size(), 0u);

	disk_image looped = amiga_disk(0);
	looped.be32(20 * 512 + 16, 20);  // the block links to itself
	amiga_block(looped, 20, "PART", 64);
	// The same block is read again and again, adding a partition each time, until the 15 slots
	// that 16 minors allow are full.
	EXPECT_EQ(scan(looped).parts.size(), 15u);
}

void atari_entry(disk_image &d, uint64_t off, unsigned char flg, const char *id, uint32_t st, uint32_t siz)
{
	d.b[off] = flg;
	// The id is exactly three characters with no terminator, directly followed by the start field.
	d.str(off + 1, std::string(id, 3));
	d.be32(off + 4, st);
	d.be32(off + 8, siz);
}

TEST(small_readers, AtariPrimaryXgmAndIcd)
{
	disk_image d(4096);
	atari_entry(d, 0x1c6, 1, "GEM", 10, 100);
	atari_entry(d, 0x1c6 + 12, 1, "XGM", 1000, 2000);
	// In an extended record the data start counts from the record itself, giving 1000 + 1. The
	// link counts from the first extended sector, so 100 leads to 1100 and its data to 1101.
	atari_entry(d, 1000 * 512 + 0x1c6, 1, "BGM", 1, 50);
	atari_entry(d, 1000 * 512 + 0x1c6 + 12, 1, "XGM", 100, 100);
	atari_entry(d, 1100 * 512 + 0x1c6, 1, "GEM", 1, 60);
	scan_result r = scan(d);
	EXPECT_EQ(r.parts, (table{{1, {10, 100, 0}}, {2, {1001, 50, 0}}, {3, {1101, 60, 0}}}));
	EXPECT_TRUE(has(r.log, " AHDI p1 XGM< p2 p3 >\n")) << r.log;

	disk_image icd(4096);
	// Four ordinary primary entries, none of them XGM, let the reader go on to the ICD entries at
	// 0x156.
	for (int i = 0; i < 4; i++)
		atari_entry(icd, 0x1c6 + 12 * i, 1, "GEM", 10 + 100 * i, 50);
	atari_entry(icd, 0x156, 1, "GEM", 1000, 10);
	atari_entry(icd, 0x156 + 12, 0, "GEM", 1100, 10);
	atari_entry(icd, 0x156 + 24, 1, "RAW", 1200, 10);
	r = scan(icd);
	EXPECT_EQ(r.parts[5], (found{1000, 10, 0}));
	// An inactive ICD entry still uses up its number, so the third one is p7 and not p6.
	EXPECT_EQ(r.parts.count(6), 0u);
	EXPECT_EQ(r.parts[7], (found{1200, 10, 0}));

	disk_image past(64);
	// 10 + 0xfffffff8 is 0x100000002, which 32 bits would shorten to 2 and so place inside this
	// 64-sector disk.
	atari_entry(past, 0x1c6, 1, "GEM", 10, 0xfffffff8);  // wraps in 32 bits
	EXPECT_EQ(scan(past).res, 0);
}

disk_image mac_disk(uint32_t block_size, uint32_t count)
{
	disk_image d(4096);
	d.be16(0, 0x4552);
	d.be16(2, block_size);
	// Block 0 holds the disk's descriptor, so the map starts at block 1. The entry count is
	// repeated in every entry, and starts and sizes are in blocks of block_size.
	for (uint32_t k = 1; k <= count; k++) {
		uint64_t o = (uint64_t)k * block_size;
		d.be16(o, 0x504d);
		d.be32(o + 4, count);
		d.be32(o + 8, 10 * k);
		d.be32(o + 12, 5);
	}
	return d;
}

TEST(small_readers, MacMaps)
{
	scan_result r = scan(mac_disk(512, 3));
	EXPECT_EQ(r.parts, (table{{1, {10, 5, 0}}, {2, {20, 5, 0}}, {3, {30, 5, 0}}}));
	disk_image broken = mac_disk(512, 3);
	// Wiping the signature of the second entry ends the walk there, so the first partition is kept
	// and the third is not looked for.
	broken.be16(2 * 512, 0);
	EXPECT_EQ(scan(broken).parts.size(), 1u);
	disk_image big = mac_disk(2048, 2);
	// A 2048-byte block is four sectors, so start 10 and size 5 become 40 and 20.
	EXPECT_EQ(scan(big).parts, (table{{1, {40, 20, 0}}, {2, {80, 20, 0}}}));
	disk_image raid = mac_disk(512, 1);
	raid.str(512 + 48, "quorv_raid");
	EXPECT_EQ(scan(raid).parts[1].flags, ADDPART_FLAG_RAID);
	// Entries of a block size that is not whole sectors would straddle them.
	EXPECT_EQ(scan(mac_disk(768, 2)).res, 0);
	// A map count beyond the slots walks no further than the slots.
	disk_image endless = mac_disk(512, 1);
	endless.be32(512 + 4, 0xffffffff);
	for (int k = 2; k < 4000; k++)
		endless.be16((uint64_t)k * 512, 0x504d);
	r = scan(endless);
	EXPECT_EQ(r.parts.size(), 1u);
	// The fake entries carry a valid signature up to block 3999, so neither the signature nor the
	// count stops the walk. The 16 slots have to.
	EXPECT_LT(host_part_disk_last_read(), 16);
}

TEST(small_readers, OsfUltrixAndKarma)
{
	disk_image osf(64);
	// This label starts at byte 64 of the first sector and carries its magic twice, at 0 and at
	// 132. Entries are 16 bytes with the size before the offset.
	osf.le32(64, 0x82564557);
	osf.le32(64 + 132, 0x82564557);
	osf.le16(64 + 138, 20);  // more than the label holds: read as eight
	osf.le32(64 + 148, 10);
	osf.le32(64 + 152, 5);
	osf.le32(64 + 148 + 16 * 7, 7);
	osf.le32(64 + 152 + 16 * 7, 50);
	osf.le32(64 + 148 + 16 * 8, 9);  // a ninth entry is not read
	EXPECT_EQ(scan(osf).parts, (table{{1, {5, 10, 0}}, {8, {50, 7, 0}}}));

	disk_image ultrix(64);
	// Byte 16312 of the disk, which is 72 bytes before the end of the first 16 KiB.
	uint64_t u = 31 * 512 + 440;
	ultrix.le32(u, 0x032957);
	ultrix.le32(u + 4, 1);
	ultrix.le32(u + 8 + 8 * 2, 12);
	ultrix.le32(u + 12 + 8 * 2, 40);
	EXPECT_EQ(scan(ultrix).parts, (table{{3, {40, 12, 0}}}));

	disk_image karma(64);
	karma.le16(510, 0xAB56);
	karma.b[286 + 4] = 0x4d;
	karma.le32(286 + 8, 16);
	karma.le32(286 + 12, 32);
	// An entry of another type is not shown, yet it keeps number 1, so the 0x4d entry after it is
	// p2.
	karma.b[270 + 4] = 0x4c;
	karma.le32(270 + 12, 32);
	EXPECT_EQ(scan(karma).parts, (table{{2, {16, 32, 0}}}));
}


// ---- LDM ----

ldm_image two_disk_group()
{
	// Builds a database describing two disks, of which this image is the first, since its record
	// carries the GUID of the image's own PRIVHEAD. finish() is left to the caller, so that tests
	// can add records before it.
	ldm_image d;
	static const unsigned char other[16] = {9, 9, 9};
	d.add_disk_record(0x10, d.guid_bytes);
	d.add_disk_record(0x11, other);
	d.add_partition(0x20, 0x10, 3000, 500);
	d.add_partition(0x21, 0x11, 0, 100);  // the other disk's
	d.add_partition(0x22, 0x10, 1000, 200, 3);  // split over three slots
	// The body is 77 bytes and a slot holds 112 after its header, so the first fragment carries
	// the whole record and the other two just zeros. They must still be present for the group to
	// count as complete.
	return d;
}

TEST(ldm, ThisDisksPartitionsInStartOrder)
{
	ldm_image d = two_disk_group();
	d.finish();
	scan_result r = scan(d);
	ASSERT_EQ(r.res, 1) << r.log;
	// Starts count from the dynamic disk's data area at sector 63. Numbers follow position on the
	// disk, so the partition at 1000 is p1 although its record was added last.
	EXPECT_EQ(r.parts, (table{{1, {63 + 1000, 200, 0}}, {2, {63 + 3000, 500, 0}}}));
	EXPECT_TRUE(has(r.log, " rdisk0: [LDM] p1 p2\n")) << r.log;
}

TEST(ldm, DamagedDatabasesAreRefusedAndTheProbeGoesOn)
{
	struct {
		const char *what;
		void (*damage)(ldm_image &);
		const char *message;
	} cases[] = {
		{"second PRIVHEAD", [](ldm_image &d) { d.b[(ldm_image::CONFIG + 1856) * 512] = 'X'; }, "Cannot find PRIVHEAD 2."},
		{"GUID without a dash", [](ldm_image &d) { d.b[6 * 512 + 0x30 + 8] = '0'; }, "PRIVHEAD contains an invalid GUID."},
		{"VMDB 4.11", [](ldm_image &d) { d.be16((ldm_image::CONFIG + 17) * 512 + 0x14, 11); }, "Expected VMDB version 4.10, got 4.11. Aborting."},
		{"slots too small", [](ldm_image &d) { d.be32((ldm_image::CONFIG + 17) * 512 + 8, 8); }, "is not usable"},
		{"database that wraps", [](ldm_image &d) {
			 // The config area starts at 6144, and adding 2^64 - 101 wraps to 6043, which would
			 // seem to lie within the 8192 sectors. The first two copies are changed alike so that
			 // they still agree with each other.
			 for (uint64_t s : {uint64_t(6), ldm_image::CONFIG + 1856})
				 d.be64(s * 512 + 0x133, ~0ULL - 100);
		 }, "Database extends beyond the end of the disk."},
		{"repeated fragment", [](ldm_image &d) {
			 // Records start at slot 4: two disks in 4 and 5, two whole partitions in 6 and 7,
			 // then the three fragments in 8 to 10. Giving slot 9 the fragment number 0 repeats
			 // slot 8.
			 uint64_t o = (ldm_image::CONFIG + 17) * 512 + 9 * ldm_image::VBLK;  // part 2 of 3
			 d.be16(o + 0x0c, 0);
		 }, "Duplicate VBLK, part 0."},
		{"missing fragment", [](ldm_image &d) {
			 uint64_t o = (ldm_image::CONFIG + 17) * 512 + 10 * ldm_image::VBLK;  // part 3 of 3
			 // A fragment count of zero makes the reader pass over this slot. Fragments 0 and 1
			 // set their bits, and bit 2 stays clear: 0xfb.
			 d.be16(o + 0x0e, 0);
		 }, "VBLK group 1 is incomplete (0xfb)."},
	};
	for (auto c : cases) {
		ldm_image d = two_disk_group();
		// finish() writes the slots and the VMDB's count, so damage done before it could be
		// overwritten.
		d.finish();
		c.damage(d);
		scan_result r = scan(d);
		EXPECT_TRUE(has(r.log, c.message)) << c.what << "\n" << r.log;
		// The MS-DOS reader then shows the dynamic-disk container.
		EXPECT_EQ(r.parts, (table{{1, {63, 6000, 0}}})) << c.what;
	}
}

// Records of every kind are read, not only disks and partitions: a sound volume changes
// nothing, one whose last link points past its slot refuses the database.
TEST(ldm, VolumeRecordsAreReadToTheirLastLink)
{
	ldm_image good = two_disk_group();
	good.add_volume(false);
	good.finish();
	scan_result r = scan(good);
	ASSERT_EQ(r.res, 1) << r.log;
	EXPECT_EQ(r.parts.size(), 2u) << r.log;

	ldm_image bad = two_disk_group();
	bad.add_volume(true);
	bad.finish();
	r = scan(bad);
	// The hint's length byte sits at offset 116 of the 128-byte slot and claims 40 bytes more,
	// ending at 157. The link therefore comes out as -1 and the database is refused.
	EXPECT_TRUE(has(r.log, "r_drive -1 < 0")) << r.log;
	EXPECT_EQ(r.parts, (table{{1, {63, 6000, 0}}}));
}

TEST(ldm, ThirdPrivheadAndThreeOfFourTocblocksMayBeLost)
{
	ldm_image d = two_disk_group();
	d.finish();
	// Changing the first byte of a signature is enough to lose a block. The TOCBLOCK at 2046 and
	// the first two PRIVHEADs stay whole.
	d.b[(ldm_image::CONFIG + 2047) * 512] = 0;
	for (uint64_t t : {1, 2, 2045})
		d.b[(ldm_image::CONFIG + t) * 512] = 0;
	scan_result r = scan(d);
	EXPECT_EQ(r.parts.size(), 2u) << r.log;
}

TEST(ldm, ARecordsFieldsAreReadOnlyWithinTheBytesHeld)
{
	// A partition record whose body claims more than its slot holds, with its links pointing
	// past the slot: refused, never read beyond the slot.
	ldm_image d;
	d.add_disk_record(0x10, d.guid_bytes);
	std::vector<unsigned char> f;
	ldm_image::vnum(f, 0x20);
	f.push_back(90);  // a name running past the slot
	// The name ends at byte 124 of the 128-byte slot, so the start, size and parent fields would
	// lie beyond it. The claimed length of 4000 must not persuade the reader to follow them there.
	d.records.push_back(ldm_image::body(0, 0x33, f, 4000));
	d.parts_of.push_back(1);
	d.finish();
	scan_result r = scan(d);
	EXPECT_TRUE(has(r.log, "Failed to parse VBLK")) << r.log;
	EXPECT_EQ(r.parts, (table{{1, {63, 6000, 0}}}));
}

// ---- Images made by the tools ----

std::map<int, std::pair<uint64_t, uint64_t>> read_expect(const std::string &path)
{
	// Each line of the file gives number, start and size. A missing file yields an empty map,
	// which the caller reports as a failure.
	std::map<int, std::pair<uint64_t, uint64_t>> out;
	std::ifstream in(path);
	int n;
	uint64_t s, z;
	while (in >> n >> s >> z)
		out[n] = {s, z};
	return out;
}

TEST(tool_images, EachImageGivesThePartitionsItsToolListed)
{
	// sfdisk (MS-DOS with logical partitions), sgdisk (GPT), parted (Sun, SGI, Mac, Amiga,
	// Atari): every partition the tool lists is found with its number, start and size. On
	// top may come the label's own entries the tool does not list: Sun's and SGI's
	// whole-disk entries and the Mac map's free-space entries.
	const char *names[] = {"msdos", "gpt", "sun", "dvh", "mac", "amiga", "atari"};
	int checked = 0;
	for (const char *name : names) {
		std::string base = std::string(TOOL_IMAGES) + "/" + name;
		FILE *f = std::fopen((base + ".img").c_str(), "rb");
		// An image that was not made is skipped, not failed; the count checked at the end makes
		// sure that the test did not pass by skipping nearly everything.
		if (!f)
			continue;
		disk_image d(0);
		std::fseek(f, 0, SEEK_END);
		d.b.resize((size_t)std::ftell(f));
		std::fseek(f, 0, SEEK_SET);
		ASSERT_EQ(std::fread(d.b.data(), 1, d.b.size(), f), d.b.size());
		std::fclose(f);
		auto want = read_expect(base + ".expect");
		scan_result r = scan(d);
		ASSERT_EQ(r.res, 1) << name << r.log;
		EXPECT_FALSE(want.empty()) << name;
		for (auto &[n, p] : want) {
			// Has to stop the test before the lookups below, because operator[] on the map would
			// insert a missing number and hide the loss.
			ASSERT_TRUE(r.parts.count(n)) << name << " p" << n << "\n" << r.log;
			EXPECT_EQ(r.parts[n].from, p.first) << name << " p" << n;
			EXPECT_EQ(r.parts[n].size, p.second) << name << " p" << n;
		}
		// Cannot go below zero, since every listed partition was found above.
		size_t extra = r.parts.size() - want.size();
		EXPECT_LE(extra, std::string(name) == "mac" ? 2u : 1u) << name << "\n" << r.log;
		if (std::string(name) == "msdos" || std::string(name) == "gpt") {
			EXPECT_EQ(extra, 0u) << name;
		}
		checked++;
	}
	EXPECT_GE(checked, 2) << "the partitioning tools made no images: scripts/deps installs them";
}

}  // namespace
