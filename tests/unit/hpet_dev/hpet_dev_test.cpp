// /dev/hpet on a simulated block of three comparators with a 14.318180 MHz counter, two of
// them kept by the platform: registration and its messages, one comparator per open file,
// the frequency limit, the refusals before a frequency is set, and the register page.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "capable_host.h"
#include "host_kernel.h"

#include <asm/hpet.h>
#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/hpet.h>
#include <quorv/idr.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/miscdevice.h>
#include <quorv/mm_types.h>

namespace {

constexpr unsigned long BLOCK_PHYS = 0xfed00000;
// 3 comparators (count field 2), a 64-bit counter.
constexpr u32 BLOCK_ID = 0x8086a201 | 0x2000;
constexpr u32 PERIOD_14MHZ = 69841279;

alignas(4096) u32 registers[HPET_MMAP_SIZE / 4];
u32 &reg(unsigned offset) { return registers[offset / 4]; }

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

hpet_data block(u32 phys = BLOCK_PHYS)
{
	hpet_data hd = {};
	hd.hd_phys_address = phys;
	hd.hd_address = reinterpret_cast<volatile u8 *>(registers);
	hd.hd_nirqs = 3;
	hd.hd_state = 0x3;
	hd.hd_irq[0] = 2;
	hd.hd_irq[1] = 8;
	hd.hd_irq[2] = 11;
	return hd;
}

// Registers the block while another thread keeps its counter moving, as the calibration of
// the comparator margin needs.
int alloc_with_running_counter(hpet_data hd)
{
	std::atomic<bool> done{false};
	std::thread ticker([&] {
		while (!done.load())
			__atomic_add_fetch(&reg(HPET_COUNTER), 7, __ATOMIC_RELAXED);
	});
	int ret = hpet_alloc(&hd);
	done = true;
	ticker.join();
	return ret;
}

const file_operations *hpet_ops()
{
	for (list_head *p = misc_list.next; p != &misc_list; p = p->next) {
		auto *m = container_of(p, miscdevice, list);
		if (m->minor == HPET_MINOR)
			return m->fops;
	}
	return nullptr;
}

class HpetDev : public ::testing::Test {
protected:
	// Blocks are never unregistered: the device and the block are set up once, by the first
	// test, after the harness has made the allocator ready.
	void SetUp() override
	{
		static bool registered;
		if (!registered) {
			registered = true;
			idr_init_cache();
			chrdev_init();
			ASSERT_EQ(misc_init(), 0);
			ASSERT_EQ(hpet_init(), 0);
			reg(HPET_ID) = BLOCK_ID;
			reg(HPET_PERIOD) = PERIOD_14MHZ;
			reg(HPET_Tn_CFG(2)) = HPET_TN_PERIODIC_CAP;
			ASSERT_EQ(alloc_with_running_counter(block()), 0);
			registration_log = host_log();
		}
		ops = hpet_ops();
		ASSERT_NE(ops, nullptr);
		host_set_capable(true);
	}
	void TearDown() override { host_set_capable(true); }

	int open(file &f, fmode_t mode = FMODE_READ)
	{
		memset(&f, 0, sizeof(f));
		f.f_mode = mode;
		f.f_flags = O_NONBLOCK;
		return ops->open(nullptr, &f);
	}
	long ioctl(file &f, unsigned int cmd, unsigned long arg) { return ops->unlocked_ioctl(&f, cmd, arg); }

	static std::string registration_log;
	const file_operations *ops = nullptr;
};
std::string HpetDev::registration_log;

TEST_F(HpetDev, RegistrationDescribesTheBlockOnce)
{
	EXPECT_NE(registration_log.find("hpet0: at MMIO 0xfed00000, IRQs 2, 8, 11"), std::string::npos)
		<< registration_log;
	EXPECT_NE(registration_log.find("hpet0: 3 comparators, 64-bit 14.318180 MHz counter"), std::string::npos);

	hpet_data again = block();
	EXPECT_EQ(hpet_alloc(&again), 0);
	EXPECT_TRUE(logged("hpet_alloc: duplicate HPET ignored"));

	hpet_data wrong = block(0xfee00000);
	wrong.hd_nirqs = 4;
	EXPECT_EQ(hpet_alloc(&wrong), -ENODEV);
	EXPECT_TRUE(logged("hpet: number irqs doesn't agree with number of timers"));
}

TEST_F(HpetDev, EachOpenTakesAFreeComparator)
{
	file w;
	EXPECT_EQ(open(w, FMODE_READ | FMODE_WRITE), -EINVAL);

	file a, b;
	ASSERT_EQ(open(a), 0);
	hpet_info info = {};
	ASSERT_EQ(ioctl(a, HPET_IOC_INFO, (unsigned long)&info), 0);
	EXPECT_EQ(info.hi_timer, 2) << "0 and 1 belong to the platform";
	EXPECT_EQ(info.hi_hpet, 0);
	EXPECT_EQ(info.hi_flags, (unsigned long)HPET_INFO_PERIODIC);
	EXPECT_EQ(info.hi_ireqfreq, 0ul);

	EXPECT_EQ(open(b), -EBUSY);
	EXPECT_EQ(ops->release(nullptr, &a), 0);
	ASSERT_EQ(open(b), 0) << "a released comparator is free again";
	EXPECT_EQ(ops->release(nullptr, &b), 0);
}

TEST_F(HpetDev, FrequencyRulesAndReadsBeforeInterrupts)
{
	file f;
	ASSERT_EQ(open(f), 0);
	u32 count = 0;
	EXPECT_EQ(ops->read(&f, reinterpret_cast<char *>(&count), 4, nullptr), -EIO) << "no frequency yet";
	EXPECT_EQ(ops->poll(&f, nullptr), 0u);
	EXPECT_EQ(ioctl(f, HPET_IOC_IRQ_ON, 0), -EIO);

	struct {
		bool capable;
		unsigned long hz;
		long want;
	} cases[] = {
		{false, 1024, -EACCES}, {false, 64, 0}, {true, 1024, 0}, {true, 0, -EINVAL},
	};
	for (const auto &c : cases) {
		host_set_capable(c.capable);
		EXPECT_EQ(ioctl(f, HPET_IOC_SET_FREQUENCY, c.hz), c.want) << c.hz << " Hz, capable " << c.capable;
	}
	hpet_info info = {};
	ASSERT_EQ(ioctl(f, HPET_IOC_INFO, (unsigned long)&info), 0);
	EXPECT_EQ(info.hi_ireqfreq, 1024ul);

	EXPECT_EQ(ops->read(&f, reinterpret_cast<char *>(&count), 3, nullptr), -EINVAL);
	EXPECT_EQ(ops->read(&f, reinterpret_cast<char *>(&count), 4, nullptr), -EAGAIN) << "nothing counted yet";
	EXPECT_EQ(ioctl(f, 0x6899, 0), -EINVAL);
	EXPECT_EQ(ops->release(nullptr, &f), 0);
}

TEST_F(HpetDev, InterruptsUseTheLineThePlatformHandedOver)
{
	set_irq_chip_and_handler(11, &dummy_irq_chip, handle_simple_irq);
	file f;
	ASSERT_EQ(open(f), 0);
	EXPECT_EQ(ioctl(f, HPET_IOC_SET_FREQUENCY, 64), 0);
	EXPECT_EQ(ioctl(f, HPET_IOC_IRQ_ON, 0), 0) << "line 11 came with the block; the comparator routes nothing";
	EXPECT_EQ(irq_to_desc(11)->action ? irq_to_desc(11)->action->dev_id : nullptr, f.private_data);
	EXPECT_NE(reg(HPET_Tn_CFG(2)) & HPET_TN_ENABLE, 0u);
	EXPECT_EQ(reg(HPET_Tn_CFG(2)) & HPET_TN_LEVEL, 0u) << "a handed-over line keeps its trigger";
	EXPECT_EQ(ioctl(f, HPET_IOC_IRQ_OFF, 0), 0);
	EXPECT_EQ(ops->release(nullptr, &f), 0);
}

TEST_F(HpetDev, OnlyTheFirstPageMaps)
{
	file f;
	ASSERT_EQ(open(f), 0);
	vm_area_struct two = {};
	two.vm_start = 0x40000000;
	two.vm_end = two.vm_start + 2 * 4096;
	EXPECT_EQ(ops->mmap(&f, &two), -EINVAL);
	vm_area_struct offset = two;
	offset.vm_end = offset.vm_start + 4096;
	offset.vm_pgoff = 1;
	EXPECT_EQ(ops->mmap(&f, &offset), -EINVAL);
	EXPECT_EQ(ops->release(nullptr, &f), 0);
}

}  // namespace
