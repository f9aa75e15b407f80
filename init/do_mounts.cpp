// Mounting the root file system: the device the command line names, tried with each allowed
// file-system type, then moved onto "/".
#include <asm/setup.h>
#include <quorv/async.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/mount.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/root_dev.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>

extern "C" {
// The __setup handlers only record what the command line says; prepare_namespace acts on it later.
// It waits for devices, turns the saved name into a number in ROOT_DEV, and has mount_root create
// /dev/root for that number and try the file-system types in turn. A successful mount leaves the
// working directory inside the new root, which the closing move onto "/" depends on. A ROOT_DEV of
// 0 means that no device has been found yet.
u32 ROOT_DEV;
// Read-only (until "rw" or the loader says otherwise) and silent.
unsigned long root_mountflags = MS_RDONLY | MS_SILENT;
}

namespace {

constexpr size_t FS_LIST_SIZE = 4096;

char saved_root_name[64];
const char *root_device_name;
int root_wait;
int root_delay;
int mount_initrd = 1;
int rd_doload;
char *root_fs_names;
char *root_mount_data;

int readonly(char *str)
{
	// The table matches prefixes, so "root=/dev/sda1" also arrives here, as "ot=/dev/sda1".
	// Returning 0 leaves it for the "root=" handler.
	if (*str)
		return 0;
	root_mountflags |= MS_RDONLY;
	return 1;
}

int readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MS_RDONLY;
	return 1;
}

int root_dev_setup(char *line)
{
	strlcpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}

int rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}

int root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}

int fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}

int root_delay_setup(char *str)
{
	root_delay = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}

int load_ramdisk(char *str)
{
	rd_doload = (int)simple_strtol(str, nullptr, 0) & 3;
	return 1;
}

int no_initrd(char *)
{
	mount_initrd = 0;
	return 1;
}

__setup("ro", readonly);
__setup("rw", readwrite);
__setup("root=", root_dev_setup);
__setup("rootwait", rootwait_setup);
__setup("rootflags=", root_data_setup);
__setup("rootfstype=", fs_names_setup);
__setup("rootdelay=", root_delay_setup);
__setup("load_ramdisk=", load_ramdisk);
__setup("noinitrd", no_initrd);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The list of types to try, each terminated, the list ended by an empty string.
void get_fs_names(char *page)
{
	if (root_fs_names) {
		// Leaves room for the list's closing empty string.
		strlcpy(page, root_fs_names, FS_LIST_SIZE - 1);
		size_t len = strlen(page);
		// len is at most 4094, so the second terminator lands at worst in the last byte of the
		// page. "ext3,ext2" becomes two terminated names followed by an empty one.
		page[len + 1] = '\0';
		for (char *s = page; *s; s++)
			if (*s == ',')
				*s = '\0';
		return;
	}
	int len = get_filesystem_list(page);
	if (len < 0)
		len = 0;
	if ((size_t)len > FS_LIST_SIZE - 2)
		len = FS_LIST_SIZE - 2;
	page[len] = '\0';
	// Keep the lines that start with a tab (types on a block device), names only.
	char *out = page;
	for (char *p = page; *p;) {
		char *line_end = strchr(p, '\n');
		char *next = line_end ? line_end + 1 : p + strlen(p);
		if (line_end)
			*line_end = '\0';
		// A line such as "nodev", tab, "proc" is passed over; tab, "ext3" yields "ext3". Names are
		// packed to the front of the same page, and out cannot overtake p because the dropped tab
		// makes each name shorter than its line.
		if (*p == '\t') {
			size_t n = strlen(p + 1);
			memmove(out, p + 1, n + 1);
			out += n + 1;
		}
		p = next;
	}
	*out = '\0';
}

int do_mount_root(const char *name, const char *fs, int flags, const void *data)
{
	long err = sys_mount(const_cast<char *>(name), const_cast<char *>("/root"), const_cast<char *>(fs),
			     (unsigned long)flags, const_cast<void *>(data));
	if (err)
		return (int)err;
	// The mounted instance names the root device from now on.
	if (sys_chdir("/root") == 0)
		ROOT_DEV = current->fs->pwd.mnt->mnt_sb->s_dev;
	printk(KERN_INFO "VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", fs,
	       (flags & MS_RDONLY) ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	return 0;
}

void create_dev(const char *name, u32 dev)
{
	(void)sys_unlink(name);
	(void)sys_mknod(name, (int)(S_IFBLK | 0600), new_encode_dev(dev));
}

}  // namespace

extern "C" {

// Returns 0 when the name gives no device. Accepted forms are "8:1", a bare hexadecimal number
// such as "801" (also major 8, minor 1), and a /dev/ path.
u32 name_to_dev_t(const char *name)
{
	char s[32];
	u32 res = 0;
	int part;

	if (strncmp(name, "/dev/", 5) != 0) {
		unsigned maj, min;
		char dummy;
		// The %c catches trailing text: "8:1x" converts three fields instead of two and is refused
		// by the hexadecimal branch below.
		if (sscanf(name, "%u:%u%c", &maj, &min, &dummy) == 2) {
			res = MKDEV(maj, min);
			// A major or minor too large for its field does not survive the round trip through
			// MKDEV.
			if (maj != MAJOR(res) || min != MINOR(res))
				return 0;
			return res;
		}
		char *p;
		unsigned long v = simple_strtoul(name, &p, 16);
		if (*p || p == name)
			return 0;
		return new_decode_dev((u32)v);
	}
	name += 5;
	if (strcmp(name, "nfs") == 0)
		return MKDEV(0, 255);
	if (strcmp(name, "ram") == 0)
		return MKDEV(1, 0);
	if (strlen(name) > 31)
		return 0;
	strcpy(s, name);
	// /dev/cciss/c0d0 is looked up as "cciss!c0d0".
	for (char *p = s; *p; p++)
		if (*p == '/')
			*p = '!';
	// The whole name goes first, so a disk whose own name ends in a digit is found before that
	// digit is taken for a partition.
	res = blk_lookup_devt(s, 0);
	if (res)
		return res;

	// A partition number at the end, without a leading zero, after at least one other character.
	char *p = s + strlen(s);
	while (p > s && is_digit(p[-1]))
		p--;
	if (p == s || !*p || *p == '0')
		return 0;
	// "sda12" is split into disk "sda" and partition 12.
	part = (int)simple_strtoul(p, nullptr, 10);
	*p = '\0';
	res = blk_lookup_devt(s, part);
	if (res)
		return res;
	// disk1p2: the disk is disk1.
	if (p < s + 2 || !is_digit(p[-2]) || p[-1] != 'p')
		return 0;
	p[-1] = '\0';
	return blk_lookup_devt(s, part);
}

void mount_block_root(const char *name, int flags)
{
	char *fs_names = static_cast<char *>(kmalloc(FS_LIST_SIZE, GFP_KERNEL));
	if (!fs_names)
		panic("VFS: Unable to allocate the list of file system types");
	char b[BDEVNAME_SIZE];
	get_fs_names(fs_names);
retry:
	for (char *p = fs_names; *p; p += strlen(p) + 1) {
		int err = do_mount_root(name, p, flags, root_mount_data);
		switch (err) {
		case 0:
			kfree(fs_names);
			return;
		case -EACCES:
			// Write access was refused, so the list is tried again from its first type, read-only.
			flags |= (int)MS_RDONLY;
			goto retry;
		// This type does not fit what is on the device; the next may. Errors other than these two
		// end in a panic at once.
		case -EINVAL:
			continue;
		}
		__bdevname(ROOT_DEV, b);
		printk("VFS: Cannot open root device \"%s\" or %s\n", root_device_name, b);
		printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
		printk_all_partitions();
		panic("VFS: Unable to mount root fs on %s", b);
	}
	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	for (char *p = fs_names; *p; p += strlen(p) + 1)
		printk(" %s", p);
	printk("\n");
	__bdevname(ROOT_DEV, b);
	panic("VFS: Unable to mount root fs on %s", b);
}

void mount_root(void)
{
	create_dev("/dev/root", ROOT_DEV);
	mount_block_root("/dev/root", (int)root_mountflags);
}

int initrd_load(void)
{
	if (mount_initrd) {
		create_dev("/dev/ram", MKDEV(1, 0));
		(void)sys_unlink("/initrd.image");
	}
	return 0;
}

void prepare_namespace(void)
{
	if (root_delay) {
		printk(KERN_INFO "Waiting %dsec before mounting root device...\n", root_delay);
		for (int i = 0; i < root_delay; i++)
			msleep(1000);
	}
	// Names are looked up among the block devices already known, so probing has to finish first.
	wait_for_device_probe();

	root_device_name = saved_root_name;
	if (saved_root_name[0]) {
		// These names go to the mount call as they stand, without a device number or a /dev/root
		// node.
		if (!strncmp(saved_root_name, "mtd", 3) || !strncmp(saved_root_name, "ubi", 3)) {
			mount_block_root(saved_root_name, (int)root_mountflags);
			goto out;
		}
		ROOT_DEV = name_to_dev_t(saved_root_name);
		if (strncmp(root_device_name, "/dev/", 5) == 0)
			root_device_name += 5;
	}

	if (initrd_load())
		goto out;

	if (!ROOT_DEV && root_wait) {
		printk(KERN_INFO "Waiting for root device %s...\n", saved_root_name);
		// The name is looked up only once probing reports done, and again every 100 ms until it
		// gives a device. There is no time limit.
		while (driver_probe_done() != 0 || (ROOT_DEV = name_to_dev_t(saved_root_name)) == 0)
			msleep(100);
		async_synchronize_full();
	}

	mount_root();
// Both mount paths arrive here with the working directory at the new root, so "." is what gets
// moved and then made the root.
out:
	(void)sys_mount(const_cast<char *>("."), const_cast<char *>("/"), nullptr, MS_MOVE, nullptr);
	(void)sys_chroot(".");
}
}
