// The cpio unpacker: what it builds in the file tree from archives, plain, padded, concatenated
// and gzip-wrapped, and how it refuses damaged ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "vfs_calls_host.h"

#include <quorv/init.h>
#include <quorv/initrd.h>
#include <quorv/kdev_t.h>
#include <quorv/ioport.h>
#include <quorv/kexec.h>

#include <asm/page_types.h>

namespace {

// One archive entry as cpio() writes it. The tests fill it by position, so the field order
// matters: {"data", 0100644, "shared body", 42, 0, 0, 2} is inode 42, owner and group 0, with a
// link count of 2.
struct member {
	std::string name;
	unsigned mode;
	std::string body;
	unsigned ino = 0, uid = 0, gid = 0, nlink = 1, mtime = 0;
	unsigned rmajor = 0, rminor = 0;
	const char *magic = "070701";
	long name_size = -1;  // -1: the name's length plus its NUL
};

// Counts from the start of the string it is given, so a caller that wants alignment within a
// stream must pass the whole stream. A size already on a multiple of 4, zero included, gains
// nothing.
std::string pad4(std::string s)
{
	while (s.size() % 4)
		s += '\0';
	return s;
}

// Builds each member as header, name and NUL padded to 4, then the body padded to 4. The padding
// is taken over the whole output, so the next header starts on a multiple of 4. With trailer false
// the archive just stops after its last member.
std::string cpio(const std::vector<member> &members, bool trailer = true)
{
	std::string out;
	auto add = [&out](const member &m) {
		// Six characters of magic and thirteen fields of 8 hex digits make 110; the last byte is
		// for the NUL snprintf adds.
		char h[111];
		unsigned long ns = m.name_size >= 0 ? (unsigned long)m.name_size : m.name.size() + 1;
		snprintf(h, sizeof(h), "%s%08X%08X%08X%08X%08X%08X%08lX%08X%08X%08X%08X%08lX%08X", m.magic,
			 m.ino, m.mode, m.uid, m.gid, m.nlink, m.mtime, (unsigned long)m.body.size(), 0u,
			 0u, m.rmajor, m.rminor, ns, 0u);
		// The name goes in whole with one NUL even when ns says otherwise, which is how a test
		// gets a header that disagrees with its bytes.
		out = pad4(out + std::string(h, 110) + m.name + std::string(1, '\0'));
		out = pad4(out + m.body);
	};
	for (const member &m : members)
		add(m);
	if (trailer)
		add({"TRAILER!!!", 0, ""});
	return out;
}

// A gzip stream holding data in stored deflate blocks.
std::string gzip_stored(const std::string &data)
{
	unsigned long crc = 0xffffffffUL;
	for (unsigned char c : data) {
		crc ^= c;
		// 0 - (crc & 1) is all ones when the low bit is set and zero when it is not, so the
		// polynomial is applied without a branch.
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320UL & (0 - (crc & 1)));
	}
	crc ^= 0xffffffffUL;
	std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
	size_t pos = 0;
	// Runs at least once, so empty data still gives one final block of length 0.
	do {
		// A stored block has a 16-bit length: 70000 bytes become a block of 65535 and a last one
		// of 4465.
		size_t n = std::min<size_t>(data.size() - pos, 65535);
		bool last = pos + n == data.size();
		out += char(last ? 1 : 0);
		out += char(n & 0xff);
		out += char(n >> 8);
		// The length is followed by its complement, both low byte first.
		out += char(~n & 0xff);
		out += char((~n >> 8) & 0xff);
		out += data.substr(pos, n);
		pos += n;
	} while (pos < data.size());
	// The stream ends with the CRC and then the uncompressed size, four bytes each, low byte
	// first.
	for (int k = 0; k < 4; k++)
		out += char((crc >> (8 * k)) & 0xff);
	for (int k = 0; k < 4; k++)
		out += char((data.size() >> (8 * k)) & 0xff);
	return out;
}

// Takes the archive by value, so nothing the unpacker writes into the buffer reaches the caller's
// string. Null means success, anything else is the error text.
const char *unpack(std::string archive)
{
	// The unpacker takes the buffer as the initrd it is: writable memory.
	return unpack_to_rootfs(archive.data(), (unsigned)archive.size());
}

// Gives null a text of its own, so a failed comparison prints the unpacker's message and no
// std::string is built from null.
std::string message_of(const char *m) { return m ? m : "(none)"; }

// Directories come before what lies in them. Each member has its own inode number, so none is
// taken for a hard link of another, and its own mtime, so a mix-up between members would show.
const std::vector<member> sample = {
	{"etc", 040755, "", 1, 0, 0, 2, 1000},
	{"etc/motd", 0100644, "hello, world\n", 2, 7, 8, 1, 2000},
	{"etc/motd.soft", 0120777, "motd", 3, 5, 6, 1, 3000},
	{"dev", 040755, "", 4, 0, 0, 2, 4000},
	{"dev/sda1", 060600, "", 5, 0, 6, 1, 5000, 8, 1},
	{"dev/big", 020600, "", 6, 0, 0, 1, 6000, 259, 0x12345},
};

TEST(initramfs, BuildsFilesDirectoriesLinksAndDevicesWithTheirAttributes)
{
	ASSERT_EQ(message_of(unpack(cpio(sample))), "(none)");
	const host_vfs_node *motd = host_vfs_lookup("/etc/motd");
	ASSERT_NE(motd, nullptr);
	EXPECT_EQ(motd->data, "hello, world\n");
	EXPECT_EQ(motd->mode, 0100644u);
	EXPECT_EQ(motd->uid, 7u);
	EXPECT_EQ(motd->gid, 8u);
	EXPECT_EQ(motd->mtime, 2000);

	const host_vfs_node *soft = host_vfs_lookup("/etc/motd.soft");
	ASSERT_NE(soft, nullptr);
	// Only the type bits are compared; the test leaves the link's permission bits open.
	EXPECT_EQ(soft->mode & 0170000, 0120000u);
	EXPECT_EQ(soft->target, "motd");
	EXPECT_EQ(soft->uid, 5u);
	EXPECT_EQ(soft->mtime, 3000);

	const host_vfs_node *sda1 = host_vfs_lookup("/dev/sda1");
	ASSERT_NE(sda1, nullptr);
	EXPECT_EQ(sda1->mode, 060600u);
	// The node keeps the device number in its encoded form, so it is decoded before it is compared
	// with MKDEV.
	EXPECT_EQ(new_decode_dev(sda1->rdev), MKDEV(8, 1));
	EXPECT_EQ(sda1->mtime, 5000);
	const host_vfs_node *big = host_vfs_lookup("/dev/big");
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(new_decode_dev(big->rdev), MKDEV(259, 0x12345));

	// Set at the end, after the files inside were created.
	EXPECT_EQ(host_vfs_lookup("/etc")->mtime, 1000);
	EXPECT_EQ(host_vfs_lookup("/dev")->mtime, 4000);
}

// A gzip stream of stored blocks of one byte each.
std::string gzip_bytewise(const std::string &a)
{
	std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
	unsigned long crc = 0xffffffffUL;
	// Needs a non-empty archive: the final-block mark is written only with the last byte.
	for (size_t i = 0; i < a.size(); i++) {
		unsigned char c = (unsigned char)a[i];
		crc ^= c;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (0xedb88320UL & (0 - (crc & 1)));
		gz += char(i + 1 == a.size() ? 1 : 0);
		// Length 1 and its complement, the same layout gzip_stored computes for n = 1.
		gz += std::string("\x01\x00\xfe\xff", 4);
		gz += a[i];
	}
	crc ^= 0xffffffffUL;
	for (int k = 0; k < 4; k++)
		gz += char((crc >> (8 * k)) & 0xff);
	for (int k = 0; k < 4; k++)
		gz += char((a.size() >> (8 * k)) & 0xff);
	return gz;
}

TEST(initramfs, ThroughADecompressorTheTreeIsTheSame)
{
	ASSERT_EQ(message_of(unpack(gzip_bytewise(cpio(sample)))), "(none)");
	EXPECT_EQ(host_vfs_lookup("/etc/motd")->data, "hello, world\n");
	EXPECT_EQ(host_vfs_lookup("/etc/motd.soft")->target, "motd");
	EXPECT_EQ(host_vfs_lookup("/etc")->mtime, 1000);
}

TEST(initramfs, ASkippedMemberEndsWhereItsSizesSayWhateverCameBefore)
{
	// The decompressor hands its output on in 32 KB pieces: the skipped member's header is cut
	// by the first piece's end, so it is gathered across two pieces.
	member nameless{"", 0100600, "x"};
	// cpio() still writes the NUL of the empty name, but 110 and 111 both pad to 112, so the body
	// lies where the header's sizes put it.
	nameless.name_size = 0;
	std::string a = cpio({{"first", 0100600, std::string(32600, 'f')}, nameless, {"after", 0100600, "kept"}});
	// Checks the set-up: the first member takes 110 + 6 + 32600 = 32716 bytes, so the next header
	// has 52 bytes before the 32768 mark and 58 after it. Another name or body length would move
	// the cut.
	ASSERT_EQ(a.find("070701", 116 + 32600), 32768u - 52);
	ASSERT_EQ(message_of(unpack(gzip_bytewise(a))), "(none)");
	ASSERT_NE(host_vfs_lookup("/after"), nullptr);
	EXPECT_EQ(host_vfs_lookup("/after")->data, "kept");
	// Without the reset, /after from the compressed run would satisfy the check on the plain one.
	host_reset();
	ASSERT_EQ(message_of(unpack(a)), "(none)");
	EXPECT_EQ(host_vfs_lookup("/after")->data, "kept");
}

TEST(initramfs, ConcatenatedPaddedAndCompressedArchivesAllUnpack)
{
	std::string first = cpio({{"a", 0100600, "first"}});
	std::string second = cpio({{"b", 0100600, "second"}});
	std::string third = cpio({{"c", 0100600, "third"}});
	// An archive after a compressed member starts at a multiple of 4 from the stream's start.
	std::string stream = pad4(first + std::string(16, '\0') + gzip_stored(second)) + std::string(4, '\0') + third;
	// The first archive and the 16 NULs are multiples of 4 long, and pad4 over the joined stream
	// evens out whatever length the gzip member has, so the third header is aligned.
	ASSERT_EQ(message_of(unpack(stream)), "(none)");
	EXPECT_EQ(host_vfs_lookup("/a")->data, "first");
	EXPECT_EQ(host_vfs_lookup("/b")->data, "second");
	EXPECT_EQ(host_vfs_lookup("/c")->data, "third");
}

TEST(initramfs, DamagedArchivesAreRefusedWithTheirMessage)
{
	std::string good = cpio({{"x", 0100600, "data"}});
	// Only the six magic characters differ from the good archive, so the refusal can come from
	// nothing else.
	std::string odc = good;
	odc.replace(0, 6, "070707");
	std::string crc = good;
	crc.replace(0, 6, "070702");
	// A header at offset 3 mod 4.
	std::string misaligned = good + std::string(3, '\0') + good;
	// The gzip stream is whole, with a matching CRC and size; only the archive inside stops early.
	// Member y takes 110 + 2 + 4 = 116 bytes, so the cut at 120 falls four bytes into the
	// trailer's header.
	std::string cut_gzip = gzip_stored(cpio({{"y", 0100600, "body"}}).substr(0, 120));
	struct {
		const char *what;
		std::string archive;
		const char *message;
	} cases[] = {
		{"odc", odc, "incorrect cpio method used: use -H newc option"},
		{"newc with checksum", crc, "no cpio magic"},
		{"junk after an archive", good + "JUNK", "junk in compressed archive"},
		{"junk after a gzip member", gzip_stored(good) + "JUNK", "junk in compressed archive"},
		{"gzip member ending inside an archive", cut_gzip, "junk in compressed archive"},
		{"a header off its alignment", misaligned, "broken padding"},
		{"one stray byte", "\x1f", "junk in compressed archive"},
		{"a bzip2 magic on junk", "BZjunk", "junk in compressed archive"},
	};
	for (auto &c : cases) {
		host_reset();
		EXPECT_EQ(message_of(unpack(c.archive)), c.message) << c.what;
	}
}

TEST(initramfs, HardLinkedMembersShareOneFile)
{
	// The shared inode number 42 and the link count of 2 tie the members together. The second has
	// no body and must not empty the file the first one filled.
	std::string a = cpio({
		{"data", 0100644, "shared body", 42, 0, 0, 2},
		{"alias", 0100644, "", 42, 0, 0, 2},
	});
	ASSERT_EQ(message_of(unpack(a)), "(none)");
	const host_vfs_node *one = host_vfs_lookup("/data");
	ASSERT_NE(one, nullptr);
	EXPECT_EQ(one, host_vfs_lookup("/alias"));
	EXPECT_EQ(one->data, "shared body");
	EXPECT_EQ(one->links, 2);
}

TEST(initramfs, HardLinksDoNotReachTheNextArchive)
{
	// The first archive ends without its trailer: its link record must not make a member of
	// the next archive with the same inode a link to it.
	ASSERT_EQ(message_of(unpack(cpio({{"first", 0100644, "one", 7, 0, 0, 2}}, false))), "(none)");
	// There is no reset between the two archives, so a link record left by the first would still
	// be there to be found.
	ASSERT_EQ(message_of(unpack(cpio({{"second", 0100644, "two", 7, 0, 0, 2}}))), "(none)");
	EXPECT_NE(host_vfs_lookup("/first"), host_vfs_lookup("/second"));
	EXPECT_EQ(host_vfs_lookup("/second")->data, "two");
}

TEST(initramfs, OverlongNamesAreSkippedAndTheArchiveGoesOn)
{
	std::string longest(4095, 'n');  // name size 4096: the longest taken
	std::string too_long(4096, 'm');  // name size 4097
	// The last member spells out all its fields to reach name_size, here 0. It has to be passed
	// over too without failing the archive.
	std::string a = cpio({
		{longest, 0100600, "kept"},
		{too_long, 0100600, "dropped"},
		{"after", 0100600, "still here"},
		{"", 0100600, "x", 0, 0, 0, 1, 0, 0, 0, "070701", 0},
	});
	ASSERT_EQ(message_of(unpack(a)), "(none)");
	ASSERT_NE(host_vfs_lookup("/" + longest), nullptr);
	EXPECT_EQ(host_vfs_lookup("/" + longest)->data, "kept");
	EXPECT_EQ(host_vfs_lookup("/" + too_long), nullptr);
	// Found only if the skip of the overlong member ended exactly at the next header.
	EXPECT_EQ(host_vfs_lookup("/after")->data, "still here");
}

TEST(initramfs, AMemberReplacesAnEntryOfAnotherType)
{
	// The later member wins: x goes from directory to file, y from file to symbolic link.
	std::string a = cpio({
		{"x", 040755, ""},
		{"x", 0100644, "now a file"},
		{"y", 0100644, "a file"},
		{"y", 0120777, "x"},
	});
	ASSERT_EQ(message_of(unpack(a)), "(none)");
	EXPECT_EQ(host_vfs_lookup("/x")->mode, 0100644u);
	EXPECT_EQ(host_vfs_lookup("/x")->data, "now a file");
	EXPECT_EQ(host_vfs_lookup("/y")->target, "x");
}

TEST(initramfs, NamesWithoutTheirTerminatorStayInsideTheMember)
{
	// The name size says 3 but the bytes there are "abc": the name is cut at its size.
	member m{"abc", 0100644, "body"};
	// cpio() writes "abc" and a NUL all the same; 113 and 114 both pad to 116, so the body is
	// still found in its place.
	m.name_size = 3;
	std::string a = cpio({m});
	ASSERT_EQ(message_of(unpack(a)), "(none)");
	EXPECT_NE(host_vfs_lookup("/ab"), nullptr);
}

TEST(initramfs, EveryCutOfAnArchiveStopsCleanly)
{
	// A plain archive and a gzip one in a row, so the cuts fall in headers, names and bodies as
	// well as inside the compressed stream.
	std::string full = cpio(sample) + gzip_stored(cpio(sample));
	// Starts with an empty buffer. The results are ignored, since they depend on where the cut
	// falls; the test is that each call returns.
	for (size_t len = 0; len < full.size(); len++) {
		host_reset();
		(void)unpack(full.substr(0, len));
	}
	SUCCEED();
}

TEST(initramfs, PopulateRootfsBuildsTheConsoleAndFreesTheInitrd)
{
	// Page-aligned and two pages long, because its bounds are compared with the range recorded as
	// freed.
	static char initrd[8192] __attribute__((aligned(4096)));
	std::string a = cpio({{"init", 0100755, "#!"}});
	memcpy(initrd, a.data(), a.size());
	memset(initrd + a.size(), 0, sizeof(initrd) - a.size());
	for (bool retain : {false, true}) {
		host_reset();
		do_retain_initrd = retain;
		// Set again in each round, because populate_rootfs leaves both bounds at zero whether or
		// not the initrd is retained.
		initrd_start = (unsigned long)initrd;
		initrd_end = initrd_start + sizeof(initrd);
		EXPECT_EQ(populate_rootfs(), 0);
		const host_vfs_node *console = host_vfs_lookup("/dev/console");
		ASSERT_NE(console, nullptr);
		EXPECT_EQ(console->mode, 020600u);
		EXPECT_EQ(new_decode_dev(console->rdev), MKDEV(5, 1));
		EXPECT_EQ(host_vfs_lookup("/root")->mode, 040700u);
		EXPECT_EQ(host_vfs_lookup("/init")->data, "#!");
		EXPECT_NE(host_log().find("Unpacking initramfs..."), std::string::npos);
		EXPECT_EQ(initrd_start, 0UL);
		EXPECT_EQ(initrd_end, 0UL);
		if (retain) {
			EXPECT_TRUE(host_initrd_freed().empty());
		} else {
			ASSERT_EQ(host_initrd_freed().size(), 1u);
			EXPECT_EQ(host_initrd_freed()[0].first, (unsigned long)initrd);
			EXPECT_EQ(host_initrd_freed()[0].second, (unsigned long)initrd + sizeof(initrd));
		}
	}
	do_retain_initrd = 0;
}

// The crash kernel's area keeps its pages however the initrd lies across it.
TEST(initramfs, TheCrashKernelAreaInsideTheInitrdIsWipedNotFreed)
{
	static char initrd[4 * 4096] __attribute__((aligned(4096)));
	const unsigned long base = (unsigned long)initrd;
	const std::string a = cpio({{"init", 0100755, "#!"}});
	// The crash area is global, so it is saved here and put back at the end for later tests.
	const resource saved = crashk_res;
	struct {
		unsigned long crash_first, crash_last;  // pages of the initrd the area covers
		std::vector<std::pair<unsigned long, unsigned long>> freed;
	} cases[] = {
		{1, 2, {{base, base + 4096}, {base + 3 * 4096, base + 4 * 4096}}},
		{0, 0, {{base + 4096, base + 4 * 4096}}},
		{3, 3, {{base, base + 3 * 4096}}},
		{0, 3, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.crash_first);
		host_reset();
		// The archive is copied in afresh for each row, because the row before left the whole
		// buffer zeroed.
		memset(initrd, 0, sizeof(initrd));
		memcpy(initrd, a.data(), a.size());
		crashk_res.start = __pa(base + c.crash_first * 4096);
		// The end is the area's last byte, not the one after: pages 1 to 2 give offsets 4096 to
		// 12287.
		crashk_res.end = __pa(base + (c.crash_last + 1) * 4096) - 1;
		initrd_start = base;
		initrd_end = base + sizeof(initrd);
		EXPECT_EQ(populate_rootfs(), 0);
		EXPECT_EQ(host_vfs_lookup("/init")->data, "#!");
		EXPECT_EQ(host_initrd_freed(), c.freed);
		// The whole buffer must read as zero, the freed pages as well as those in the crash area.
		EXPECT_EQ(std::string(initrd, sizeof(initrd)), std::string(sizeof(initrd), '\0'));
	}
	crashk_res = saved;
}

TEST(initramfs, ADamagedInitrdIsReportedAndStillFreed)
{
	static char initrd[4096] __attribute__((aligned(4096))) = "070707 not newc";
	initrd_start = (unsigned long)initrd;
	initrd_end = initrd_start + sizeof(initrd);
	// A failed unpacking is only logged: the call still returns 0 and the console node is still
	// made.
	EXPECT_EQ(populate_rootfs(), 0);
	EXPECT_NE(host_log().find("Initramfs unpacking failed: incorrect cpio method used: use -H newc option"),
		  std::string::npos);
	EXPECT_EQ(host_initrd_freed().size(), 1u);
	EXPECT_NE(host_vfs_lookup("/dev/console"), nullptr);
}

}  // namespace
