// The memory devices of major 1: the choice of operations by minor, /dev/null, /dev/zero and
// /dev/full semantics, /dev/port bounds, the physical-range and privilege checks of /dev/mem,
// and /dev/kmsg writes reaching the kernel log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "capable_host.h"
#include "device_class_host.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/e820.h>
#include <asm/page_types.h>
#include <quorv/backing-dev.h>
#include <quorv/cdev.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/memdev.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>

// The text handlers of /proc/sys are not built; the entropy pools' table only names them.
extern "C" int proc_dointvec(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
extern "C" int proc_dointvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }

namespace {

// A user address that faults on the host.
char __user *const bad_user = (char __user *)16;

// One opened node of major 1: the inode, its dentry, the file and its mapping.
struct mem_node {
	inode ino{};
	dentry dent{};
	address_space mapping{};
	file filp{};

	explicit mem_node(unsigned minor)
	{
		mutex_init(&ino.i_mutex);
		ino.i_rdev = MKDEV(MEM_MAJOR, minor);
		dent.d_inode = &ino;
		filp.f_path.dentry = &dent;
		filp.f_mapping = &mapping;
	}
	int open() { return memory_open(&ino, &filp); }
	ssize_t read(void *buf, size_t n) { return filp.f_op->read(&filp, (char *)buf, n, &filp.f_pos); }
	ssize_t write(const void *buf, size_t n)
	{
		return filp.f_op->write(&filp, (const char *)buf, n, &filp.f_pos);
	}
	loff_t seek(loff_t off, int origin) { return filp.f_op->llseek(&filp, off, origin); }
};

class MemDev : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_set_capable(true);
		host_io_reset();
		saved_high_memory = high_memory;
		saved_e820 = e820;
		// 16 MB of RAM with the usual hole below 1 MB; low memory ends at 16 MB.
		memset(&e820, 0, sizeof(e820));
		e820_add_region(0, 0x9fc00, E820_RAM);
		e820_add_region(0x100000, 0xf00000, E820_RAM);
		high_memory = __va(0x1000000);
	}
	void TearDown() override
	{
		high_memory = saved_high_memory;
		e820 = saved_e820;
	}

	void *saved_high_memory = nullptr;
	e820map saved_e820{};
};

TEST_F(MemDev, OpenPicksTheOperationsOfTheMinor)
{
	struct open_case {
		unsigned minor;
		int result;
		const file_operations *fops;
	};
	const open_case cases[] = {
		{0, -ENXIO, nullptr},        {1, 0, &mem_fops},         {2, -ENXIO, nullptr},
		{3, 0, &null_fops},          {4, 0, &port_fops},        {5, 0, &zero_fops},
		{6, -ENXIO, nullptr},        {7, 0, &full_fops},        {8, 0, &random_fops},
		{9, 0, &urandom_fops},       {10, -ENXIO, nullptr},     {11, 0, &kmsg_fops},
		{12, -ENXIO, nullptr},       {255, -ENXIO, nullptr},
	};
	for (const open_case &c : cases) {
		SCOPED_TRACE(c.minor);
		mem_node n(c.minor);
		n.filp.f_op = &memory_fops;
		EXPECT_EQ(n.open(), c.result);
		EXPECT_EQ(n.filp.f_op, c.result ? &memory_fops : c.fops);
		// Only /dev/mem's and /dev/zero's mappings get a backing device of their own.
		const backing_dev_info *bdi = c.minor == 5 ? &zero_bdi
					      : c.minor == 1 ? &directly_mappable_cdev_bdi
							     : nullptr;
		EXPECT_EQ(n.mapping.backing_dev_info, bdi);
	}
}

TEST_F(MemDev, NullReadsEndOfFileAndSwallowsWrites)
{
	mem_node n(3);
	ASSERT_EQ(n.open(), 0);
	char buf[16];
	EXPECT_EQ(n.read(buf, sizeof(buf)), 0);
	EXPECT_EQ(n.write("discarded", 9), 9);
	EXPECT_EQ(n.write(bad_user, 100), 100);  // nothing is read from the buffer
	n.filp.f_pos = 1234;
	EXPECT_EQ(n.seek(99, SEEK_END), 0);
	EXPECT_EQ(n.filp.f_pos, 0);
}

TEST_F(MemDev, ZeroAndFullReadZerosAcrossChunks)
{
	for (unsigned minor : {5u, 7u}) {
		SCOPED_TRACE(minor);
		mem_node n(minor);
		ASSERT_EQ(n.open(), 0);
		std::vector<char> buf(10000, (char)0xaa);
		EXPECT_EQ(n.read(buf.data(), buf.size()), 10000);
		EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 10000);
		EXPECT_EQ(n.read(buf.data(), 0), 0);
		EXPECT_EQ(n.read(bad_user, 10), -EFAULT);
	}
}

TEST_F(MemDev, FullRefusesWritesAndZeroDiscardsThem)
{
	mem_node full(7), zero(5);
	ASSERT_EQ(full.open(), 0);
	ASSERT_EQ(zero.open(), 0);
	EXPECT_EQ(full.write("0123456789", 10), -ENOSPC);
	EXPECT_EQ(zero.write("0123456789", 10), 10);
}

TEST_F(MemDev, PortAndMemNeedRawIo)
{
	host_set_capable(false);
	for (unsigned minor : {1u, 4u}) {
		mem_node n(minor);
		EXPECT_EQ(n.open(), -EPERM) << minor;
	}
	host_set_capable(true);
	for (unsigned minor : {1u, 4u}) {
		mem_node n(minor);
		EXPECT_EQ(n.open(), 0) << minor;
	}
}

TEST_F(MemDev, PortMovesOneBytePerPortUpToTheLastPort)
{
	mem_node n(4);
	ASSERT_EQ(n.open(), 0);
	host_io_queue(0xfffe, {0x12});
	host_io_queue(0xffff, {0x34});

	char buf[4] = {};
	n.filp.f_pos = 65535;
	EXPECT_EQ(n.read(buf, 4), 1);
	EXPECT_EQ(buf[0], 0x34);
	EXPECT_EQ(n.filp.f_pos, 65536);
	EXPECT_EQ(n.read(buf, 4), 0);  // past the last port nothing moves

	host_io_reset();
	n.filp.f_pos = 0x80;
	EXPECT_EQ(n.write("\x01\x02\x03", 3), 3);
	EXPECT_EQ(n.filp.f_pos, 0x83);
	const std::vector<host_io_access> want = {
		{true, 0x80, 1, 1}, {true, 0x81, 1, 2}, {true, 0x82, 1, 3}};
	EXPECT_EQ(host_io_log(), want);

	n.filp.f_pos = 0;
	EXPECT_EQ(n.read(bad_user, 4), -EFAULT);
	EXPECT_EQ(n.write(bad_user, 4), -EFAULT);
	n.filp.f_pos = -5;
	EXPECT_EQ(n.read(buf, 4), 0);  // a negative position names no port
}

TEST_F(MemDev, MemSeeksFromStartOrPositionOnly)
{
	mem_node n(1);
	ASSERT_EQ(n.open(), 0);
	EXPECT_EQ(n.seek(0x1'0000'0000LL, SEEK_SET), 0x1'0000'0000LL);
	EXPECT_EQ(n.seek(0x10, SEEK_CUR), 0x1'0000'0010LL);
	EXPECT_EQ(n.seek(0, SEEK_END), -EINVAL);
	EXPECT_EQ(n.filp.f_pos, 0x1'0000'0010LL);
	// A position past the largest wraps instead of overflowing.
	EXPECT_EQ(n.seek(INT64_MAX, SEEK_SET), INT64_MAX);
	EXPECT_EQ(n.seek(1, SEEK_CUR), INT64_MIN);
}

TEST_F(MemDev, MemRefusesRamAboveTheFirstMegabyteAndLogsIt)
{
	mem_node n(1);
	ASSERT_EQ(n.open(), 0);
	char buf[16];
	n.filp.f_pos = 0x200000;
	EXPECT_EQ(n.read(buf, 16), -EPERM);
	EXPECT_EQ(n.write(buf, 16), -EPERM);
	EXPECT_EQ(n.filp.f_pos, 0x200000);
	const std::string line =
		std::string("<6>Program ") + current->comm + " tried to access /dev/mem between 200000->200010.\n";
	EXPECT_EQ(host_log(), line + line);

	// All of low memory at once: refused before anything is copied, with one report.
	host_log_clear();
	std::vector<char> big(0x1000000);
	n.filp.f_pos = 0;
	EXPECT_EQ(n.read(big.data(), big.size()), -EPERM);
	EXPECT_EQ(host_log(), std::string("<6>Program ") + current->comm +
				      " tried to access /dev/mem between 0->1000000.\n");
}

TEST_F(MemDev, MemStopsAtTheEndOfLowMemory)
{
	mem_node n(1);
	ASSERT_EQ(n.open(), 0);
	char buf[32];
	struct bound_case {
		loff_t pos;
		size_t count;
	};
	// Past the end, reaching over it, and a negative position.
	for (const bound_case &c : {bound_case{0x1000000, 1}, bound_case{0xfffff0, 32}, bound_case{-4096, 16}}) {
		n.filp.f_pos = c.pos;
		EXPECT_EQ(n.read(buf, c.count), -EFAULT) << c.pos;
		EXPECT_EQ(n.write(buf, c.count), -EFAULT) << c.pos;
	}
	EXPECT_EQ(host_log(), "");
}

TEST(MemDevRange, FirstMegabyteAndNonRamAreAllowed)
{
	e820map saved = e820;
	memset(&e820, 0, sizeof(e820));
	e820_add_region(0, 0x9fc00, E820_RAM);
	e820_add_region(0x100000, 0xf00000, E820_RAM);
	struct range_case {
		unsigned long pfn, size;
		int allowed;
	};
	const range_case cases[] = {
		{0xf0, PAGE_SIZE, 1},            // BIOS area
		{0, 0x101000, 1},                // frames 0 to 256 inclusive
		{0, 0x101001, 0},                // one byte into frame 257 (RAM)
		{0x800, 0x2000, 0},              // RAM
		{0xfec00, 0x1000, 1},            // not RAM: device memory
		{0x1000, 0, 1},                  // nothing to check
	};
	for (const range_case &c : cases)
		EXPECT_EQ(range_is_allowed(c.pfn, c.size), c.allowed) << c.pfn << "+" << c.size;
	EXPECT_NE(host_log().find(" tried to access /dev/mem between 0->101001.\n"), std::string::npos);
	e820 = saved;
}

TEST_F(MemDev, KmsgWritesOneMessageKeepingItsLevel)
{
	mem_node n(11);
	ASSERT_EQ(n.open(), 0);
	const char msg[] = "<3>from user space\n";
	EXPECT_EQ(n.write(msg, sizeof(msg) - 1), (ssize_t)(sizeof(msg) - 1));
	EXPECT_EQ(host_log(), "<3>from user space\n");
	EXPECT_EQ(n.write(bad_user, 8), -EFAULT);
	EXPECT_EQ(n.write(msg, SIZE_MAX), -ENOMEM);  // no room for the text and its terminator
	// Only count bytes are taken, however long the buffer's text.
	EXPECT_EQ(n.write("abcdef", 3), 3);
	EXPECT_NE(host_log().find("abc"), std::string::npos);
	EXPECT_EQ(host_log().find("abcd"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(MemDev, StartUpMakesANodeForEveryNamedMinor)
{
	chrdev_init();
	ASSERT_EQ(chr_dev_init(), 0);
	EXPECT_EQ(host_class_names(), std::vector<std::string>{"mem"});
	struct node_case {
		unsigned minor;
		const char *name;
		umode_t mode;  // what the node callback leaves of 0600
	};
	const node_case want[] = {
		{1, "mem", 0600},      {3, "null", 0666}, {4, "port", 0600},    {5, "zero", 0666},
		{7, "full", 0666},     {8, "random", 0666}, {9, "urandom", 0666}, {11, "kmsg", 0600},
	};
	const auto &made = host_class_devices();
	ASSERT_EQ(made.size(), std::size(want));
	for (size_t i = 0; i < made.size(); i++) {
		SCOPED_TRACE(want[i].name);
		EXPECT_EQ(made[i].devt, MKDEV(MEM_MAJOR, want[i].minor));
		EXPECT_EQ(made[i].name, want[i].name);
		umode_t mode = 0600;
		EXPECT_EQ(mem_devnode(made[i].dev, &mode), nullptr);
		EXPECT_EQ(mode, want[i].mode);
	}
	EXPECT_STREQ(zero_bdi.name, "char/mem");
	EXPECT_EQ(zero_bdi.capabilities, (unsigned)(BDI_CAP_MAP_COPY | BDI_CAP_NO_ACCT_AND_WRITEBACK));

	// Major 1 is now taken: a second start-up says so and still makes its nodes.
	bdi_destroy(&zero_bdi);
	host_log_clear();
	EXPECT_EQ(chr_dev_init(), 0);
	EXPECT_NE(host_log().find("unable to get major 1 for memory devs\n"), std::string::npos);
	bdi_destroy(&zero_bdi);
	__unregister_chrdev(MEM_MAJOR, 0, 256, "mem");
}

}  // namespace
