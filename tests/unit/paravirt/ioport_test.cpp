// Port I/O on the host: accesses reach the simulated port space, the _p forms add the
// paravirt I/O delay, and the string forms move whole buffers.
#include <gtest/gtest.h>

#include "ioport_host.h"
#include "paravirt_host.h"

#include <asm/io.h>

class ioport : public testing::Test {
protected:
	void SetUp() override
	{
		host_io_reset();
		host_cpu_reset();
	}
};

TEST_F(ioport, AccessesAreLoggedAndServed)
{
	outb(0x11, 0x21);
	EXPECT_EQ(inb(0x21), 0x11);  // last written value
	EXPECT_EQ(inw(0x300), 0xffff);  // nothing answers
	host_io_queue(0x60, {0xfa, 0xaa});
	EXPECT_EQ(inb(0x60), 0xfa);
	EXPECT_EQ(inb(0x60), 0xaa);
	outl(0x12345678, 0xcf8);
	auto log = host_io_log();
	ASSERT_EQ(log.size(), 6u);
	EXPECT_EQ(log[0], (host_io_access{true, 0x21, 1, 0x11}));
	EXPECT_EQ(log[5], (host_io_access{true, 0xcf8, 4, 0x12345678}));
}

TEST_F(ioport, SlowFormsDelayThroughTheTable)
{
	outb_p(1, 0x70);
	(void)inb_p(0x71);
	EXPECT_EQ(host_cpu().io_delays, 2);
	EXPECT_EQ(host_io_log().size(), 2u);  // the delay is not a port access here
}

TEST_F(ioport, DeviceModelsAndStringForms)
{
	std::vector<uint32_t> written;
	int reads = 0;
	host_io_register(0x1f0, 8, [&](int, int) { return (uint32_t)(0x100 + reads++); },
			 [&](int, int, uint32_t v) { written.push_back(v); });
	u16 buf[3];
	insw(0x1f0, buf, 3);
	EXPECT_EQ(buf[0], 0x100);
	EXPECT_EQ(buf[2], 0x102);
	const u8 out[] = {1, 2, 3};
	outsb(0x1f7, out, 3);
	EXPECT_EQ(written, (std::vector<uint32_t>{1, 2, 3}));
}
