// Directory listing on ramfs: the three record formats byte for byte, buffers too small for
// an entry, resuming where the last record says, large inode numbers, removed directories
// and the access-time rule.
#include "ramfs_calls_world.h"

#include <cstddef>
#include <cstdint>

#include <quorv/dirent.h>

namespace {

// One decoded record, shared by both parsers; the offset is a long long so the 4-byte and 8-byte
// forms compare against the same expected values.
struct entry {
	std::string name;
	u64 ino;
	long long off;
	unsigned type;
	unsigned reclen;
};

// Copies the bytes out instead of casting the pointer, because a field in a raw byte buffer need
// not meet T's alignment or aliasing rules. T must be trivially copyable.
template <typename T>
T load(const unsigned char *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// Splits a getdents64 buffer, checking each record's alignment and terminator.
std::vector<entry> parse64(const unsigned char *buf, long n)
{
	std::vector<entry> out;
	// A negative n, an error from the call, runs no iteration and yields an empty list, so callers
	// check the size before indexing.
	for (long pos = 0; pos < n;) {
		const unsigned char *r = buf + pos;
		entry e;
		e.ino = load<u64>(r);
		e.off = load<s64>(r + 8);
		e.reclen = load<unsigned short>(r + 16);
		e.type = r[18];
		e.name = reinterpret_cast<const char *>(r + 19);
		EXPECT_EQ(e.reclen % 8, 0u);
		// 19 header bytes, the name and its terminator have to lie inside the record; what remains
		// is padding.
		EXPECT_LE(19 + e.name.size() + 1, e.reclen);
		out.push_back(e);
		pos += e.reclen;
		// EXPECT does not stop the loop, and a zero length would leave pos where it is for ever.
		if (e.reclen == 0)
			break;
	}
	return out;
}

std::vector<entry> parse32(const unsigned char *buf, long n)
{
	std::vector<entry> out;
	for (long pos = 0; pos < n;) {
		const unsigned char *r = buf + pos;
		entry e;
		e.ino = load<u32>(r);
		e.off = load<u32>(r + 4);
		e.reclen = load<unsigned short>(r + 8);
		e.name = reinterpret_cast<const char *>(r + 10);
		// The type sits in the record's last byte, behind the padding, so reclen must be read
		// first: for "hello" reclen is 20 and the type is at byte 19.
		e.type = r[e.reclen - 1];
		EXPECT_EQ(e.reclen % 4, 0u);
		// The 2 covers the name's terminator and the trailing type byte.
		EXPECT_LE(10 + e.name.size() + 2, e.reclen);
		out.push_back(e);
		pos += e.reclen;
		if (e.reclen == 0)
			break;
	}
	return out;
}

// A directory whose entries a test chooses (inode numbers beyond 32 bits included).
std::vector<std::pair<std::string, u64>> fake_entries;

// Uses f_pos as an index into fake_entries. When filldir refuses an entry the position stays on
// it, so the next call offers it again. The result is 0 either way, so an error such as -EOVERFLOW
// has to come from what the callback recorded.
int fake_readdir(file *f, void *dirent, filldir_t filldir)
{
	while (f->f_pos < (loff_t)fake_entries.size()) {
		auto &e = fake_entries[(size_t)f->f_pos];
		if (filldir(dirent, e.first.data(), (int)e.first.size(), f->f_pos, e.second, DT_REG))
			break;
		f->f_pos++;
	}
	return 0;
}

const file_operations fake_dir_fops = {.readdir = fake_readdir};

class ReaddirTest : public RamfsCallsTest {
protected:
	void SetUp() override
	{
		RamfsCallsTest::SetUp();
		// The list is at namespace scope and would otherwise carry over from an earlier test.
		fake_entries.clear();
		ASSERT_EQ(sys_mkdir("/d", 0755), 0);
		// ramfs lists the newest entry first
		ASSERT_EQ(sys_mkdir("/d/sub", 0755), 0);
		ASSERT_EQ(sys_mknod("/d/hello", S_IFREG | 0644, 0), 0);
	}

	// A failed open is reported but not fatal: the negative descriptor goes back to the caller,
	// whose own calls then fail too.
	int open_dir(const char *name, int flags = O_RDONLY | O_DIRECTORY)
	{
		int fd = (int)sys_open(name, flags, 0);
		EXPECT_GE(fd, 0) << name;
		return fd;
	}
};

TEST_F(ReaddirTest, RecordFormatsMatchTheirLayoutsByteForByte)
{
	int fd = open_dir("/d");
	unsigned char buf[256];
	// The filler is non-zero, so a terminator or zero byte found later must have been written by
	// the call.
	memset(buf, 0xee, sizeof(buf));
	long n = sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), sizeof(buf));
	ASSERT_EQ(n, 24 + 24 + 32 + 24);  // ".", "..", "hello", "sub"
	auto e64 = parse64(buf, n);
	ASSERT_EQ(e64.size(), 4u);
	EXPECT_EQ(e64[0].name, ".");
	EXPECT_EQ(e64[1].name, "..");
	EXPECT_EQ(e64[2].name, "hello");
	EXPECT_EQ(e64[3].name, "sub");
	EXPECT_EQ(e64[0].ino, node("/d")->i_ino);
	EXPECT_EQ(e64[1].ino, node("/")->i_ino);
	EXPECT_EQ(e64[2].ino, node("/d/hello")->i_ino);
	EXPECT_EQ(e64[2].reclen, 32u);  // 19 + 5 + 1 rounded to 8
	EXPECT_EQ(e64[2].type, (unsigned)DT_REG);
	EXPECT_EQ(e64[3].type, (unsigned)DT_DIR);
	// every d_off is where the next call resumes after that record; the last is the position
	for (size_t i = 0; i < e64.size(); i++)
		EXPECT_EQ(e64[i].off, (long long)i + 1) << i;
	EXPECT_EQ(file_of(fd)->f_pos, 4);
	// the 64-bit record of "hello", byte for byte up to its terminator
	const unsigned char *hello = buf + 48;
	u64 ino = node("/d/hello")->i_ino;
	// 25 is the 19-byte header plus "hello" and its terminator. want[17] stays 0 as the high byte
	// of the length, and the padding after the terminator is not compared.
	unsigned char want[25] = {};
	memcpy(want, &ino, 8);
	// "hello" is at position 2, and its offset names the one after it.
	long long off = 3;
	memcpy(want + 8, &off, 8);
	want[16] = 32;
	want[18] = DT_REG;
	memcpy(want + 19, "hello", 6);
	EXPECT_EQ(memcmp(hello, want, sizeof(want)), 0);
	EXPECT_EQ(sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), sizeof(buf)), 0);
	ASSERT_EQ(sys_close((unsigned)fd), 0);

	// The first descriptor is at the end, so the narrow format needs a fresh one that starts at
	// position 0.
	fd = open_dir("/d");
	memset(buf, 0xee, sizeof(buf));
	n = sys_getdents((unsigned)fd, reinterpret_cast<quorv_dirent *>(buf), sizeof(buf));
	// Header 10, name, terminator and type byte, rounded up to 4: "." takes 13, so 16, and "sub"
	// takes 15, so 16.
	ASSERT_EQ(n, 16 + 16 + 20 + 16);
	auto e32 = parse32(buf, n);
	ASSERT_EQ(e32.size(), 4u);
	EXPECT_EQ(e32[2].name, "hello");
	EXPECT_EQ(e32[2].reclen, 20u);  // 10 + 5 + 2 rounded to 4
	EXPECT_EQ(e32[2].type, (unsigned)DT_REG);
	EXPECT_EQ(e32[3].type, (unsigned)DT_DIR);
	EXPECT_EQ(e32[1].type, (unsigned)DT_DIR);
	for (size_t i = 0; i < e32.size(); i++)
		EXPECT_EQ(e32[i].off, (long long)i + 1) << i;
	hello = buf + 32;
	EXPECT_EQ(load<u32>(hello), (u32)ino);
	EXPECT_EQ(memcmp(hello + 10, "hello", 6), 0);
	EXPECT_EQ(hello[19], DT_REG);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(ReaddirTest, OldReaddirGivesOneEntryPerCallThenZero)
{
	int fd = open_dir("/d");
	std::vector<std::string> names;
	// Four names and the final zero need five calls; the bound keeps a listing that never ends
	// from hanging the test.
	for (int i = 0; i < 6; i++) {
		unsigned char buf[64];
		memset(buf, 0xee, sizeof(buf));
		long r = sys_old_readdir((unsigned)fd, reinterpret_cast<old_quorv_dirent *>(buf), 1);
		if (r == 0)
			break;
		ASSERT_EQ(r, 1);
		std::string name = reinterpret_cast<const char *>(buf + 10);
		// In this layout the field at byte 8 holds the name's length, not the record's.
		EXPECT_EQ(load<unsigned short>(buf + 8), name.size());
		EXPECT_EQ(load<u32>(buf + 4), (u32)names.size());  // the entry's own position
		names.push_back(name);
	}
	EXPECT_EQ(names, (std::vector<std::string>{".", "..", "hello", "sub"}));
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(ReaddirTest, SmallBuffersReturnWhatFitsAndResume)
{
	int fd = open_dir("/d");
	unsigned char buf[256];
	// not even "." fits: EINVAL, and nothing is consumed
	EXPECT_EQ(sys_getdents((unsigned)fd, reinterpret_cast<quorv_dirent *>(buf), 10), -EINVAL);
	// "." needs 19 + 1 + 1 = 21 bytes, rounded to 24, so 23 is one short.
	EXPECT_EQ(sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), 23), -EINVAL);
	EXPECT_EQ(file_of(fd)->f_pos, 0);
	// room for "." and ".." only
	EXPECT_EQ(sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), 48 + 31), 48);
	// The 79 bytes offered left 31 after the first two records, one short of the 32 that "hello"
	// takes.
	auto first = parse64(buf, 48);
	ASSERT_EQ(first.size(), 2u);
	EXPECT_EQ(first[1].off, 2);
	long n = sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), sizeof(buf));
	auto rest = parse64(buf, n);
	ASSERT_EQ(rest.size(), 2u);
	EXPECT_EQ(rest[0].name, "hello");
	// The same 10 bytes gave -EINVAL at the start; with no entry left to place, the size no longer
	// matters.
	EXPECT_EQ(sys_getdents((unsigned)fd, reinterpret_cast<quorv_dirent *>(buf), 10), 0);  // at the end
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(ReaddirTest, InodeNumbersBeyond32BitsOverflowOnlyTheNarrowFormats)
{
	// The low 32 bits are 7, so a silent truncation would look like a valid inode number.
	const u64 big = (1ULL << 32) + 7;
	struct {
		std::vector<std::pair<std::string, u64>> entries;
		// For "a" the record is 10 + 1 + 2 = 13 bytes, rounded to 16; the error for "big" is held
		// back because something was already stored.
		long narrow;  // getdents' answer
		long old;     // the old call's first answer
	} cases[] = {
		{{{"big", big}}, -EOVERFLOW, -EOVERFLOW},
		{{{"a", 5}, {"big", big}}, 16, 1},  // the record before the large one is returned
	};
	for (auto &c : cases) {
		fake_entries = c.entries;
		int fd = open_dir("/d");
		file *f = file_of(fd);
		const file_operations *ramfs_dir_fops = f->f_op;  // its release frees the cursor
		f->f_op = &fake_dir_fops;
		unsigned char buf[256];
		EXPECT_EQ(sys_getdents((unsigned)fd, reinterpret_cast<quorv_dirent *>(buf), sizeof(buf)), c.narrow);
		// The calls share one open file, so each format has to be sent back to the first entry.
		f->f_pos = 0;
		EXPECT_EQ(sys_old_readdir((unsigned)fd, reinterpret_cast<old_quorv_dirent *>(buf), 1), c.old);
		f->f_pos = 0;
		long n = sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), sizeof(buf));
		auto e = parse64(buf, n);
		// Put back ahead of the ASSERT below, which may leave the test early.
		f->f_op = ramfs_dir_fops;
		EXPECT_EQ(sys_close((unsigned)fd), 0);
		ASSERT_EQ(e.size(), c.entries.size());
		EXPECT_EQ(e.back().ino, big);
	}
}

TEST_F(ReaddirTest, RemovedDirectoriesRegularFilesAndBadArguments)
{
	ASSERT_EQ(sys_mkdir("/gone", 0755), 0);
	// Opened before the removal, since the name can't be looked up afterwards.
	int gone = open_dir("/gone");
	ASSERT_EQ(sys_rmdir("/gone"), 0);
	unsigned char buf[128];
	auto *d64 = reinterpret_cast<quorv_dirent64 *>(buf);
	EXPECT_EQ(sys_getdents64((unsigned)gone, d64, sizeof(buf)), -ENOENT);
	int reg = (int)sys_open("/d/hello", O_RDONLY, 0);
	ASSERT_GE(reg, 0);
	EXPECT_EQ(sys_getdents64((unsigned)reg, d64, sizeof(buf)), -ENOTDIR);
	EXPECT_EQ(sys_getdents(99, reinterpret_cast<quorv_dirent *>(buf), sizeof(buf)), -EBADF);
	EXPECT_EQ(sys_old_readdir(99, reinterpret_cast<old_quorv_dirent *>(buf), 1), -EBADF);
	int fd = open_dir("/d");
	// 16 is a non-null address with nothing mapped there. The position must stay 0, or the entry
	// that could not be copied would be lost.
	EXPECT_EQ(sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(16), 64), -EFAULT);
	EXPECT_EQ(file_of(fd)->f_pos, 0);
	for (int x : {gone, reg, fd})
		EXPECT_EQ(sys_close((unsigned)x), 0);
}

TEST_F(ReaddirTest, ListingTouchesTheAccessTimeUnlessOpenedWithoutIt)
{
	unsigned char buf[256];
	inode *dir = node("/d");
	const timespec now = current_fs_time(dir->i_sb);
	dir->i_atime = {0, 0};
	// The quiet listing has to come first: the ordinary one sets the time and would hide whether
	// this one did.
	int quiet = open_dir("/d", O_RDONLY | O_DIRECTORY | O_NOATIME);
	ASSERT_GE(sys_getdents64((unsigned)quiet, reinterpret_cast<quorv_dirent64 *>(buf), sizeof(buf)), 0);
	EXPECT_EQ(dir->i_atime.tv_sec, 0);
	int fd = open_dir("/d");
	ASSERT_GE(sys_getdents64((unsigned)fd, reinterpret_cast<quorv_dirent64 *>(buf), sizeof(buf)), 0);
	EXPECT_EQ(dir->i_atime.tv_sec, now.tv_sec);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
	EXPECT_EQ(sys_close((unsigned)quiet), 0);
}

}  // namespace
