// Mounting the root device: device names, the boot options, the order of file-system types,
// the read-only retry and the panics; and the device-name formatter the messages use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disks_host.h"
#include "host_kernel.h"
#include "vfs_calls_host.h"

#include <asm/setup.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/initrd.h>
#include <quorv/kdev_t.h>
#include <quorv/mount.h>
#include <quorv/root_dev.h>
#include <quorv/sched.h>

namespace {

// Runs a boot option the way the command line would: the first entry whose name begins the
// word and that takes it.
bool boot_option(const char *word)
{
	// Static buffers used in turn keep an option's text intact after the call returns, in case a
	// handler holds on to a pointer into it. A buffer is overwritten by the eighth call after its
	// own. Copying at most 127 bytes leaves the last byte zero, so a longer word is cut but still
	// terminated.
	static char words[8][128];
	static int next;
	char *copy = words[next++ % 8];
	strncpy(copy, word, 127);
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++) {
		size_t n = strlen(p->str);
		// The handler gets what follows the name, so "root=8:1" reaches the "root=" entry as
		// "8:1". A handler that returns 0 has declined the word, and the search goes on.
		if (strncmp(copy, p->str, n) == 0 && !p->early && p->setup_func(copy + n))
			return true;
	}
	return false;
}

class root_mount : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The root device, flags and option values are globals that outlive a test, so each test
		// starts by setting them back. Bit 0 of the flags means read-only; 0x8000 is a second bit
		// that "rw" must leave alone.
		ROOT_DEV = 0;
		root_mountflags = 0x8001;
		boot_option("root=");
		boot_option("rootdelay=0");
		boot_option("rootflags=");
		// The numbers are the major, the first minor and the count of minors: sda covers 8:0 to
		// 8:15, which is why sda16 is refused below.
		host_add_disk("sda", 8, 0, 16);
		host_add_disk("mmcblk0", 179, 0, 8);
		host_add_disk("cciss!c0d0", 104, 0, 16);
		ASSERT_EQ(populate_rootfs(), 0);
		// After the change to "/root" the working directory is the root of what was mounted.
		saved_fs = current->fs;
		// The mount code reads the mounted device through current->fs, its working directory's
		// mount and that mount's super block. A test picks the device by setting mounted_sb.s_dev.
		mounted_mnt.mnt_sb = &mounted_sb;
		mounted_fs.pwd.mnt = &mounted_mnt;
		current->fs = &mounted_fs;
	}
	// mounted_fs is destroyed with the fixture, so current must stop pointing at it.
	void TearDown() override { current->fs = saved_fs; }

	super_block mounted_sb{};
	vfsmount mounted_mnt{};
	fs_struct mounted_fs{};
	fs_struct *saved_fs = nullptr;
};

TEST_F(root_mount, NamesGiveDeviceNumbers)
{
	struct {
		const char *name;
		// Zero means the name was refused. Without a colon the number is hexadecimal: "801" is
		// 0x801, major 8 and minor 1. Majors have 12 bits and minors 20, so 4096 and 1048576 are
		// each one too large. A slash after "/dev/" stands for the "!" in a disk name, and a
		// partition number may not start with zero.
		u32 dev;
	} cases[] = {
		{"8:1", MKDEV(8, 1)},
		{"801", MKDEV(8, 1)},
		{"fff00", MKDEV(0xfffU, 0U)},
		{"4096:0", 0},
		{"1:1048576", 0},
		{"8:1x", 0},
		{"80g", 0},
		{"", 0},
		{"/dev/nfs", MKDEV(0, 255)},
		{"/dev/ram", MKDEV(1, 0)},
		{"/dev/sda", MKDEV(8, 0)},
		{"/dev/sda1", MKDEV(8, 1)},
		{"/dev/sda15", MKDEV(8, 15)},
		{"/dev/sda16", 0},
		{"/dev/sda01", 0},
		{"/dev/sdb1", 0},
		{"/dev/123", 0},
		{"/dev/mmcblk0", MKDEV(179, 0)},
		{"/dev/mmcblk0p2", MKDEV(179, 2)},
		{"/dev/cciss/c0d0", MKDEV(104, 0)},
		{"/dev/cciss/c0d0p1", MKDEV(104, 1)},
		{"/dev/sda1111111111111111111111111111111111111", 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(name_to_dev_t(c.name), c.dev) << c.name;
}

TEST_F(root_mount, ReadOnlyAndReadWriteTheLaterWinsAndOtherWordsAreLeftAlone)
{
	EXPECT_TRUE(boot_option("rw"));
	EXPECT_EQ(root_mountflags & 1, 0UL);
	EXPECT_TRUE(boot_option("ro"));
	EXPECT_EQ(root_mountflags & 1, 1UL);
	// The read-only bit must be clear here, or the "root=" check below could not tell whether "ro"
	// had taken the word.
	EXPECT_TRUE(boot_option("rw"));
	EXPECT_EQ(root_mountflags & 1, 0UL);
	EXPECT_EQ(root_mountflags & 0x8000, 0x8000UL);
	// "root=" begins with "ro": its own entry takes it, not "ro".
	EXPECT_TRUE(boot_option("root=8:1"));
	EXPECT_EQ(root_mountflags & 1, 0UL);
	EXPECT_FALSE(boot_option("rwx"));
}

TEST_F(root_mount, TypesAreTriedInTheGivenOrderAndARefusedWritableMountRetriesReadOnly)
{
	boot_option("rootfstype=ext3,picky,xfs");
	boot_option("rootflags=data=journal");
	// The first result answers a writable mount and the second a read-only one, so picky refuses
	// with -EACCES until the read-only bit is set.
	host_vfs_set_mount_result("picky", -EACCES, 0);
	ROOT_DEV = MKDEV(8, 1);
	mounted_sb.s_dev = MKDEV(8, 1);
	mount_block_root("/dev/root", 0x8000);
	// 32768 is 0x8000 as passed in, and 32769 adds the read-only bit. The retry begins again at
	// the first type, and xfs is never reached because picky then succeeds.
	const std::vector<std::string> want = {
		"/dev/root /root ext3 32768 data=journal",
		"/dev/root /root picky 32768 data=journal",
		"/dev/root /root ext3 32769 data=journal",
		"/dev/root /root picky 32769 data=journal",
	};
	EXPECT_EQ(host_vfs_mounts(), want);
	EXPECT_NE(host_log().find("VFS: Mounted root (picky filesystem) readonly on device 8:1.\n"),
		  std::string::npos);
	EXPECT_EQ(host_vfs_cwd(), "/root");
}

TEST_F(root_mount, NoTypeThatMountsPanicsNamingTheDevice)
{
	boot_option("rootfstype=ext3,xfs");
	ROOT_DEV = MKDEV(8, 1);
	// The panic happens in the death test's child process, so the test run itself goes on.
	EXPECT_DEATH(mount_block_root("/dev/root", 1),
		     "No filesystem could mount root, tried:  ext3 xfs\n.*"
		     "Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block\\(8,1\\)");
}

TEST_F(root_mount, AnOtherMountErrorPanicsListingThePartitions)
{
	boot_option("rootfstype=ext3");
	// Unlike a type that merely does not match, -ENXIO ends the search at once and leads to the
	// message with the partition list.
	host_vfs_set_mount_result("ext3", -ENXIO, -ENXIO);
	boot_option("root=/dev/sda1");
	EXPECT_DEATH(prepare_namespace(),
		     "VFS: Cannot open root device \"sda1\" or unknown-block\\(8,1\\)\n"
		     ".*Please append a correct \"root=\" boot option; here are the available partitions:\n"
		     ".*sda\n.*Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block\\(8,1\\)");
}

TEST_F(root_mount, PrepareNamespaceMountsTheNamedDeviceAndMovesItOntoTheRoot)
{
	boot_option("rootfstype=ext3");
	host_vfs_set_mount_result("ext3", 0, 0);
	boot_option("root=/dev/mmcblk0p2");
	boot_option("rw");
	// A successful mount sets ROOT_DEV from this super block, so it has to agree with the device
	// named by "root=" for the check below to hold.
	mounted_sb.s_dev = MKDEV(179, 2);
	prepare_namespace();
	EXPECT_EQ(ROOT_DEV, MKDEV(179, 2));
	const host_vfs_node *node = host_vfs_lookup("/dev/root");
	ASSERT_NE(node, nullptr);
	// 060000 marks a block device and 0600 gives its owner read and write access.
	EXPECT_EQ(node->mode, 060600u);
	EXPECT_EQ(new_decode_dev(node->rdev), MKDEV(179, 2));
	const host_vfs_node *ram = host_vfs_lookup("/dev/ram");
	ASSERT_NE(ram, nullptr);
	EXPECT_EQ(new_decode_dev(ram->rdev), MKDEV(1, 0));
	ASSERT_EQ(host_vfs_mounts().size(), 2u);
	// "rw" turned 0x8001 into 0x8000, which is 32768. The line ends in a space because
	// "rootflags=" is empty.
	EXPECT_EQ(host_vfs_mounts()[0], "/dev/root /root ext3 32768 ");
	// 8192 is the move flag: the mounted tree is moved, not mounted a second time.
	EXPECT_EQ(host_vfs_mounts()[1], ". / - 8192 -");
	EXPECT_NE(host_log().find("VFS: Mounted root (ext3 filesystem) on device 179:2.\n"), std::string::npos);
}

TEST_F(root_mount, TheMountedInstanceNamesTheRootDevice)
{
	// A root device the command line did not name: the instance that was mounted says which
	// device it is.
	boot_option("rootfstype=ext3");
	host_vfs_set_mount_result("ext3", 0, 0);
	ROOT_DEV = 0;
	mounted_sb.s_dev = MKDEV(8, 3);
	mount_block_root("/dev/root", 0);
	EXPECT_EQ(ROOT_DEV, MKDEV(8, 3));
	EXPECT_NE(host_log().find("VFS: Mounted root (ext3 filesystem) on device 8:3.\n"), std::string::npos);
}

TEST(genhd, DeviceAndDiskNames)
{
	char buf[BDEVNAME_SIZE];
	EXPECT_STREQ(__bdevname(MKDEV(0, 0), buf), "unknown-block(0,0)");
	// These are the largest major and minor, so this is also the longest name of this form that
	// must fit the buffer.
	EXPECT_STREQ(__bdevname(MKDEV(4095U, 1048575U), buf), "unknown-block(4095,1048575)");

	// Partition 0 is the whole disk. A "p" separates the number from a disk name that ends in a
	// digit, and an empty name has no last character to test.
	struct {
		const char *disk;
		int partno;
		const char *name;
	} cases[] = {
		{"sda", 0, "sda"}, {"sda", 2, "sda2"}, {"mmcblk0", 0, "mmcblk0"},
		{"mmcblk0", 1, "mmcblk0p1"}, {"", 3, "3"},
	};
	for (auto &c : cases) {
		gendisk d{};
		strcpy(d.disk_name, c.disk);
		EXPECT_STREQ(disk_name(&d, c.partno, buf), c.name) << c.disk << " " << c.partno;
	}
	// A name that fills its field unterminated is cut, never overrun.
	gendisk full{};
	memset(full.disk_name, 'x', sizeof(full.disk_name));
	EXPECT_EQ(strlen(disk_name(&full, 0, buf)), BDEVNAME_SIZE - 1u);
	// The cut name already fills the buffer, so the 12 is dropped and the length stays the same.
	EXPECT_EQ(strlen(disk_name(&full, 12, buf)), BDEVNAME_SIZE - 1u);
}

}  // namespace
