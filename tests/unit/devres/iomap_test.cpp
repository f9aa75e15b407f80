// I/O cookies: port and memory forms of every accessor, invalid cookies that never touch
// hardware, and managed port cookies.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/iomap.h>
#include <quorv/spinlock.h>

#include <cstring>

namespace {

// Checks that one set of accessors serves both ports and memory, told apart by the cookie's value.
// Port tests queue the values to be read and compare the log of accesses, while memory tests use
// plain arrays and expect that log to stay empty. SetUp resets both hosts, so that warnings and
// accesses belong to the running test.
class IomapTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_reset();
		host_io_reset();
	}
};

TEST_F(IomapTest, PortCookiesReachThePort)
{
	void *com1 = ioport_map(0x3f8, 8);
	// A port cookie is the port number plus 0x10000.
	EXPECT_EQ((unsigned long)com1, 0x103f8u);
	// Each read takes the next queued value, and the big-endian forms swap its bytes: 0x1234 reads
	// as 0x3412.
	host_io_queue(0x3f8, {0x1234, 0x1234, 0x12345678});
	EXPECT_EQ(ioread16(com1), 0x1234u);
	EXPECT_EQ(ioread16be(com1), 0x3412u);
	EXPECT_EQ(ioread32be(com1), 0x78563412u);
	iowrite16be(0x1234, com1);
	iowrite8(0x5a, com1);
	auto log = host_io_log();
	ASSERT_EQ(log.size(), 5u);
	// An entry holds the write flag, port, width in bytes and the value as seen on the port,
	// before any swap for the reader.
	EXPECT_EQ(log[0], (host_io_access{false, 0x3f8, 2, 0x1234}));
	EXPECT_EQ(log[3], (host_io_access{true, 0x3f8, 2, 0x3412}));
	EXPECT_EQ(log[4], (host_io_access{true, 0x3f8, 1, 0x5a}));

	EXPECT_EQ(ioport_map(0xffff, 1), (void *)0x1ffff);
	EXPECT_EQ(ioport_map(0x10000, 1), nullptr);
}

TEST_F(IomapTest, InvalidCookiesAreReportedAndTouchNothing)
{
	int before = host_warnings();
	// Twelve rounds make 48 bad accesses, far more than the ten that may be reported.
	for (int i = 0; i < 12; i++) {
		EXPECT_EQ(ioread8((void *)0x100), 0xffu);
		EXPECT_EQ(ioread16((void *)0x100), 0xffffu);
		EXPECT_EQ(ioread32((void *)0x10000), 0xffffffffu) << "port 0 is invalid too";
		iowrite32(1, (void *)0x100);
	}
	EXPECT_TRUE(host_io_log().empty());
	// Ten reports in the system's lifetime, whatever earlier tests used of them.
	EXPECT_LE(host_warnings() - before, 10);
	// An earlier run in the same process may have used up the reports, so the text is checked only
	// if one was made here.
	if (host_warnings() > before) {
		EXPECT_NE(host_log().find("Bad IO access at port 0x100 (return inb(port))"), std::string::npos);
	}
}

TEST_F(IomapTest, MemoryCookiesAccessMemory)
{
	alignas(4) unsigned char reg[8] = {0x11, 0x22, 0x33, 0x44};
	EXPECT_EQ(ioread32(reg), 0x44332211u);
	EXPECT_EQ(ioread32be(reg), 0x11223344u);
	iowrite16be(0xabcd, reg + 4);
	EXPECT_EQ(reg[4], 0xab);
	EXPECT_EQ(reg[5], 0xcd);

	// Repeats use one device address and consecutive buffer elements.
	unsigned short out[3];
	ioread16_rep(reg, out, 3);
	EXPECT_EQ(out[0], 0x2211);
	EXPECT_EQ(out[2], 0x2211);
	const unsigned char in[3] = {1, 2, 3};
	// All three bytes go to reg + 7 in turn, so the last one, 3, remains.
	iowrite8_rep(reg + 7, in, 3);
	EXPECT_EQ(reg[7], 3);
	EXPECT_EQ(reg[6], 0);
	EXPECT_TRUE(host_io_log().empty());

	u32 words[4] = {1, 2, 3, 4}, dev_mem[4] = {};
	// The count is in 64-bit units: two of them cover the four u32 words.
	__iowrite64_copy(dev_mem, words, 2);
	EXPECT_EQ(memcmp(dev_mem, words, sizeof(words)), 0);
}

TEST_F(IomapTest, SignatureCompare)
{
	const unsigned char rom[] = {0x55, 0xaa, 0x10};
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"\x55\xaa", 2), 1);
	EXPECT_EQ(check_signature(rom, (const unsigned char *)"\x55\xab", 2), 0);
	// With length 0 nothing is compared, so the null signature is not read.
	EXPECT_EQ(check_signature(rom, nullptr, 0), 1);
}

TEST_F(IomapTest, ManagedPortCookies)
{
	device dev{};
	spin_lock_init(&dev.devres_lock);
	INIT_LIST_HEAD(&dev.devres_head);
	void *p = devm_ioport_map(&dev, 0x60, 1);
	EXPECT_EQ(p, ioport_map(0x60, 1));
	EXPECT_EQ(devm_ioport_map(&dev, 0x10000, 1), nullptr);
	EXPECT_EQ(devres_release_all(&dev), 1) << "the failed map left no record";
	p = devm_ioport_map(&dev, 0x60, 1);
	devm_ioport_unmap(&dev, p);
	EXPECT_EQ(host_warnings(), 0);
	// The first unmap removed the record, so this one finds none and warns.
	devm_ioport_unmap(&dev, p);
	EXPECT_EQ(host_warnings(), 1);
}

} // namespace
