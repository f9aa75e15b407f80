// /dev/agpgart on a simulated 440BX: the controller's commands behind the gate, the block
// ioctls, client segments and their mappings, and a controller's file closing.
#include <gtest/gtest.h>

#include "capable_host.h"
#include "remap_record_host.h"
#include "sim_chipset.h"

#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/kdev_t.h>
#include <quorv/miscdevice.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>

#include "../../../drivers/char/agp/agp_user.h"
#include "../../../drivers/char/agp/intel-agp.h"

#include <cstdlib>
#include <vector>

namespace {

// Runs the device's file operations directly, with no system calls between test and driver. The
// fixture builds a fresh simulated bridge and card for each test, finds the registered operations
// and calls them through helpers that first set current->pid to the file's owner, so one thread
// can play several processes. A test usually opens its files, acquires the controller role,
// reserves segments or allocates blocks, then checks return codes, the bridge's table and
// counters, and the last recorded remap. Files are released by hand at the end.
constexpr u32 BX_STATUS = 0x1f000217;

// Pairs a file with the pid that opened it, so that later calls on the file run as that process.
struct open_file {
	file f{};
	pid_t pid;
};

class AgpDevice : public ::testing::Test {
protected:
	agp_sim sim;
	const file_operations *ops = nullptr;
	inode *node = nullptr;
	// Read at construction, before a helper changes current->pid, so TearDown can put the original
	// back.
	pid_t saved_pid = current->pid;

	void SetUp() override
	{
		host_set_capable(true);
		sim.start();
		// The bridge and card must exist before the scan, and the scan must come before the driver
		// is registered, because agp_bridge is expected to be set straight afterwards. An 8 MB
		// aperture is 2048 pages of 4 KB, so valid table entries are 0 to 2047.
		sim.host_bridge(0x7190, BX_STATUS, 0x3e);  // 8 MB aperture
		sim.card(PCI_DEVFN(1, 0), BX_STATUS);
		sim.scan();
		ASSERT_EQ(sim.register_driver(&agp_intel_pci_driver), 0);
		ASSERT_NE(agp_bridge, nullptr);
		for (list_head *p = misc_list.next; p != &misc_list; p = p->next)
			if (container_of(p, miscdevice, list)->minor == AGP_MINOR)
				ops = container_of(p, miscdevice, list)->fops;
		ASSERT_NE(ops, nullptr);
		node = static_cast<inode *>(calloc(1, sizeof(inode)));
		node->i_rdev = MKDEV(10, AGP_MINOR);
	}
	void TearDown() override
	{
		// Both the pid and the capability live outside the fixture, and a test may leave either
		// changed.
		current->pid = saved_pid;
		host_set_capable(true);
		free(node);
	}
	// Opens the device as process pid.
	void open(open_file &of, pid_t pid)
	{
		of.pid = pid;
		current->pid = pid;
		ASSERT_EQ(ops->open(node, &of.f), 0);
	}
	void close(open_file &of)
	{
		current->pid = of.pid;
		EXPECT_EQ(ops->release(node, &of.f), 0);
	}
	long ioctl(open_file &of, unsigned int cmd, const void *arg = nullptr)
	{
		current->pid = of.pid;
		return ops->unlocked_ioctl(&of.f, cmd, (unsigned long)arg);
	}
	// For commands whose argument is the number itself, such as the key given to
	// AGPIOC_DEALLOCATE, rather than a pointer.
	long ioctl_value(open_file &of, unsigned int cmd, unsigned long arg)
	{
		current->pid = of.pid;
		return ops->unlocked_ioctl(&of.f, cmd, arg);
	}
	// pgoff and pages count from the start of the aperture, not from a bus address. The address
	// range is arbitrary, since only its length varies between calls.
	int mmap(open_file &of, unsigned long pgoff, unsigned long pages, int prot)
	{
		current->pid = of.pid;
		vm_area_struct vma{};
		vma.vm_start = 0x40000000;
		vma.vm_end = vma.vm_start + pages * PAGE_SIZE;
		vma.vm_pgoff = pgoff;
		unsigned long flags = VM_SHARED;
		if (prot & AGP_PROT_READ)
			flags |= VM_READ;
		if (prot & AGP_PROT_WRITE)
			flags |= VM_WRITE;
		vma.vm_flags = flags;
		vma.vm_page_prot = vm_get_page_prot(flags);
		return ops->mmap(&of.f, &vma);
	}
	// count < 0: as many as segs holds.
	int reserve(open_file &ctl, pid_t client, std::vector<agp_segment> segs, long long count = -1)
	{
		// The list address travels as a 32-bit number. count is a long long so that 0xffffffff
		// stays positive; as an int it would become -1 and select the real size.
		agp_region region = {client, count < 0 ? (u32)segs.size() : (u32)count,
				     (u32)(unsigned long)segs.data()};
		return (int)ioctl(ctl, AGPIOC_RESERVE, &region);
	}
};

TEST_F(AgpDevice, OnlyTheAcquiringProcessPassesTheGate)
{
	open_file ctl, other;
	open(ctl, 100);
	EXPECT_EQ(ioctl(ctl, AGPIOC_INFO, nullptr), -EINVAL);  // no controller acquired
	// Dropped after ctl is opened but before other is. ctl can still acquire below while other
	// gets -EPERM, so the right to control is settled at open, not at acquire.
	host_set_capable(false);
	open(other, 200);
	EXPECT_EQ(ioctl(other, AGPIOC_ACQUIRE), -EPERM);
	EXPECT_EQ(ioctl(ctl, AGPIOC_ACQUIRE), 0);
	EXPECT_EQ(ioctl(ctl, AGPIOC_ACQUIRE), -EBUSY);
	EXPECT_EQ(ioctl(other, AGPIOC_RELEASE), -EPERM);

	agp_info info;
	ASSERT_EQ(ioctl(ctl, AGPIOC_INFO, &info), 0);
	EXPECT_EQ(info.version_major, 0);
	EXPECT_EQ(info.version_minor, 103);
	EXPECT_EQ(info.bridge_id, 0x71908086u);
	EXPECT_EQ(info.agp_mode, BX_STATUS);
	EXPECT_EQ(info.aper_base, SIM_APERTURE);
	EXPECT_EQ(info.aper_size, 8u);
	EXPECT_EQ(info.pg_total, (u32)agp_bridge->max_memory_agp);
	EXPECT_EQ(info.pg_system, info.pg_total);
	EXPECT_EQ(ioctl(ctl, AGPIOC_INFO, reinterpret_cast<void *>(16)), -EFAULT);
	EXPECT_EQ(ioctl(ctl, AGPIOC_PROTECT, nullptr), -EINVAL);
	EXPECT_EQ(ioctl(ctl, 0x410b), -ENOTTY);

	// The request leaves out the 0x10 bit that bridge and card both offer, so the command lacks it
	// too. The card receives the agreed word with bit 8 added: 0x1f000204 becomes 0x1f000304.
	agp_setup setup = {0x1f000204};
	EXPECT_EQ(ioctl(ctl, AGPIOC_SETUP, &setup), 0);
	EXPECT_EQ(sim.cfg32(PCI_DEVFN(1, 0), SIM_AGP_CAP + 8), 0x1f000304u);

	EXPECT_EQ(ioctl(ctl, AGPIOC_RELEASE), 0);
	// The same buffer worked earlier, so this -EINVAL comes from the gate and not from the
	// argument.
	EXPECT_EQ(ioctl(ctl, AGPIOC_INFO, &info), -EINVAL);
	EXPECT_EQ(ioctl(ctl, AGPIOC_ACQUIRE), 0);
	close(other);
	close(ctl);
}

TEST_F(AgpDevice, BlocksAreAllocatedBoundAndFreedByKey)
{
	open_file ctl;
	open(ctl, 100);
	ASSERT_EQ(ioctl(ctl, AGPIOC_ACQUIRE), 0);

	agp_allocate alloc = {-1, 4, AGP_USER_TYPES, 0};
	EXPECT_EQ(ioctl(ctl, AGPIOC_ALLOCATE, &alloc), -EINVAL);
	alloc.type = 0;
	ASSERT_EQ(ioctl(ctl, AGPIOC_ALLOCATE, &alloc), 0);
	EXPECT_EQ(alloc.key, 0);
	// Four pages from entry 2044 fill 2044 to 2047, the last entries of the table, so entry 2047
	// shows whether the whole block went in.
	agp_bind bind = {alloc.key, 2044};
	EXPECT_EQ(ioctl(ctl, AGPIOC_BIND, &bind), 0);
	EXPECT_NE(agp_bridge->gatt_table[2047], 0u);
	agp_bind wrong = {7, 0};
	EXPECT_EQ(ioctl(ctl, AGPIOC_BIND, &wrong), -EINVAL);
	agp_unbind unbind = {alloc.key, 0};
	EXPECT_EQ(ioctl(ctl, AGPIOC_UNBIND, &unbind), 0);
	EXPECT_EQ(agp_bridge->gatt_table[2047], 0u);
	// Bound again so that the close below meets a block still in the table.
	EXPECT_EQ(ioctl(ctl, AGPIOC_BIND, &bind), 0);
	EXPECT_EQ(ioctl_value(ctl, AGPIOC_DEALLOCATE, 9), -EINVAL);
	EXPECT_EQ(ioctl(ctl, AGPIOC_CHIPSET_FLUSH), 0);

	// Closing the controller's file unbinds and frees its blocks.
	ASSERT_EQ(ioctl(ctl, AGPIOC_ALLOCATE, &alloc), 0);
	// Two blocks of four pages are now held, the first bound and the second not; the close has to
	// free both kinds.
	EXPECT_EQ(agp_bridge->current_memory_agp.counter, 8);
	close(ctl);
	EXPECT_EQ(agp_bridge->current_memory_agp.counter, 0);
	EXPECT_EQ(agp_bridge->gatt_table[2047], 0u);
	EXPECT_EQ(agp_bridge->agp_in_use.counter, 0);
}

TEST_F(AgpDevice, ReserveLimitsTheSegmentCount)
{
	open_file ctl, client;
	open(ctl, 100);
	open(client, 300);
	ASSERT_EQ(ioctl(ctl, AGPIOC_ACQUIRE), 0);
	// One more than the largest accepted count, 16383. The far larger counts below give -EFAULT
	// instead of -EINVAL, so a caller can tell the two refusals apart.
	std::vector<agp_segment> many(16384, agp_segment{0, 1, AGP_PROT_READ});
	EXPECT_EQ(reserve(ctl, 300, many), -EINVAL);
	EXPECT_EQ(reserve(ctl, 300, many, 357913941), -EFAULT);
	EXPECT_EQ(reserve(ctl, 300, many, 0xffffffff), -EFAULT);
	many.resize(16383);
	EXPECT_EQ(reserve(ctl, 300, many), 0);
	// A segment list the caller cannot read.
	agp_region bad = {300, 2, 16};
	EXPECT_EQ(ioctl(ctl, AGPIOC_RESERVE, &bad), -EFAULT);
	// Zero segments for an unknown pid: accepted.
	EXPECT_EQ(reserve(ctl, 999, {}), 0);
	EXPECT_EQ(reserve(ctl, 300, {}), 0);
	close(client);
	close(ctl);
}

TEST_F(AgpDevice, ClientsMapExactlyTheirSegments)
{
	open_file ctl, client, stranger;
	open(ctl, 100);
	open(client, 300);
	open(stranger, 400);
	ASSERT_EQ(ioctl(ctl, AGPIOC_ACQUIRE), 0);
	ASSERT_EQ(reserve(ctl, 300, {{4, 2, AGP_PROT_READ | AGP_PROT_WRITE}, {16, 1, AGP_PROT_READ}}), 0);

	EXPECT_EQ(mmap(client, 4, 2, AGP_PROT_READ | AGP_PROT_WRITE), 0);
	// The remapped frame is the aperture's first frame plus the page offset, here 4.
	EXPECT_EQ(host_last_remap().pfn, (SIM_APERTURE >> 12) + 4);
	EXPECT_EQ(host_last_remap().size, 2 * PAGE_SIZE);
	EXPECT_EQ(mmap(client, 16, 1, AGP_PROT_READ), 0);
	EXPECT_EQ(host_last_remap().pfn, (SIM_APERTURE >> 12) + 16);
	// Each of these breaks one part of the match with a reserved segment: a page too long, a start
	// one page late, then write access to a read-only segment.
	EXPECT_EQ(mmap(client, 4, 3, AGP_PROT_READ | AGP_PROT_WRITE), -EINVAL);
	EXPECT_EQ(mmap(client, 5, 2, AGP_PROT_READ | AGP_PROT_WRITE), -EINVAL);
	EXPECT_EQ(mmap(client, 16, 1, AGP_PROT_READ | AGP_PROT_WRITE), -EINVAL);
	EXPECT_EQ(mmap(client, 2047, 2, AGP_PROT_READ), -EINVAL);  // past the aperture
	EXPECT_EQ(mmap(stranger, 4, 2, AGP_PROT_READ | AGP_PROT_WRITE), -EPERM);

	// The controller maps the whole aperture and nothing else.
	EXPECT_EQ(mmap(ctl, 0, 2048, AGP_PROT_READ | AGP_PROT_WRITE), 0);
	EXPECT_EQ(host_last_remap().pfn, SIM_APERTURE >> 12);
	// Kept so that the check after the release can show that neither refused mapping reached the
	// remap.
	int calls = host_last_remap().calls;
	EXPECT_EQ(mmap(ctl, 0, 2047, AGP_PROT_READ | AGP_PROT_WRITE), -EINVAL);

	// After the release a former client's file is no longer valid.
	EXPECT_EQ(ioctl(ctl, AGPIOC_RELEASE), 0);
	EXPECT_EQ(mmap(client, 4, 2, AGP_PROT_READ | AGP_PROT_WRITE), -EPERM);
	EXPECT_EQ(host_last_remap().calls, calls);
	close(stranger);
	close(client);
	close(ctl);
}

// Each controller has its own blocks and clients: another one finds none of them by key, the
// first one's come back with it, and closing its file ends its clients' access. A reservation
// of no segments still makes that process's open file a valid client.
TEST_F(AgpDevice, BlocksAndClientsBelongToTheirController)
{
	open_file first, second, client;
	open(first, 100);
	open(second, 200);
	open(client, 300);
	ASSERT_EQ(ioctl(first, AGPIOC_ACQUIRE), 0);
	agp_allocate alloc = {-1, 4, 0, 0};
	ASSERT_EQ(ioctl(first, AGPIOC_ALLOCATE, &alloc), 0);
	// The same impossible mapping serves as a probe. -EPERM means the process is not a client;
	// -EINVAL means it passed that check and failed on the range, as 2047 + 2 is more than 2048.
	EXPECT_EQ(mmap(client, 2047, 2, AGP_PROT_READ), -EPERM);  // not a client yet
	ASSERT_EQ(reserve(first, 300, {}), 0);
	EXPECT_EQ(mmap(client, 2047, 2, AGP_PROT_READ), -EINVAL);  // a client: past the aperture
	ASSERT_EQ(reserve(first, 300, {{0, 1, AGP_PROT_READ}}), 0);
	ASSERT_EQ(ioctl(first, AGPIOC_RELEASE), 0);

	ASSERT_EQ(ioctl(second, AGPIOC_ACQUIRE), 0);
	agp_bind bind = {alloc.key, 0};
	agp_unbind unbind = {alloc.key, 0};
	// The block still exists and its key is the right one, but keys are looked up among the
	// current controller's blocks only.
	EXPECT_EQ(ioctl(second, AGPIOC_BIND, &bind), -EINVAL);
	EXPECT_EQ(ioctl(second, AGPIOC_UNBIND, &unbind), -EINVAL);
	EXPECT_EQ(ioctl_value(second, AGPIOC_DEALLOCATE, (unsigned long)alloc.key), -EINVAL);
	// Client access follows whichever controller is current: refused under second, granted again
	// once first is back.
	EXPECT_EQ(mmap(client, 0, 1, AGP_PROT_READ), -EPERM);
	ASSERT_EQ(ioctl(second, AGPIOC_RELEASE), 0);

	ASSERT_EQ(ioctl(first, AGPIOC_ACQUIRE), 0);
	EXPECT_EQ(mmap(client, 0, 1, AGP_PROT_READ), 0);
	EXPECT_EQ(ioctl(first, AGPIOC_BIND, &bind), 0);
	close(first);
	EXPECT_EQ(agp_bridge->current_memory_agp.counter, 0);
	EXPECT_EQ(mmap(client, 0, 1, AGP_PROT_READ), -EPERM);
	// A new controller does not revive the client, since its reservation went with the first one's
	// file.
	ASSERT_EQ(ioctl(second, AGPIOC_ACQUIRE), 0);
	EXPECT_EQ(mmap(client, 0, 1, AGP_PROT_READ), -EPERM);
	close(client);
	close(second);
}

TEST_F(AgpDevice, ReadWriteAndOtherMinorsAreRefused)
{
	open_file ctl;
	open(ctl, 100);
	char buf[4];
	loff_t pos = 0;
	EXPECT_EQ(ops->read(&ctl.f, buf, sizeof(buf), &pos), -EINVAL);
	EXPECT_EQ(ops->write(&ctl.f, buf, sizeof(buf), &pos), -EINVAL);
	// Only the open below is meant to notice the changed minor; ctl is already open and must still
	// close normally.
	node->i_rdev = MKDEV(10, 176);
	file f{};
	EXPECT_EQ(ops->open(node, &f), -ENXIO);
	close(ctl);
}

}  // namespace
