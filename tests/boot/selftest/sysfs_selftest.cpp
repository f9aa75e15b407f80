// Self-check of sysfs on the running kernel ("selftest=sysfs"), run by the init thread once
// every initcall has run: a kobject of its own with a text attribute, a binary attribute, a
// group and a link joins the tree; sysfs is mounted on a directory made for it, every directory
// is listed and walked, every readable attribute read, every link read back, and garbage
// written to every writable attribute, which may refuse it or take it but must not crash or
// hang. The own kobject goes again at the end and its directory must go with it.
// Prints "sysfs: walked N directories, N attributes, N links; N writes (N refused)" or
// "sysfs: FAILED ..." lines.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/dirent.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/kernel.h>
#include <quorv/kobject.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/syscalls.h>

namespace {

constexpr const char *MOUNT_POINT = "/sysfs-check";
constexpr int MAX_DEPTH = 24;
constexpr size_t PATH_ROOM = 1024;
constexpr size_t NAMES_ROOM = 2048;

int dirs, attrs, links, writes, refused, failures;
bool saw_fs;

// Bytes no attribute expects: binary, overlong numbers, stray line ends.
const char garbage[] = "\xff\xfe-99999999999999999999 \n\n\x01garbage\x7f";

__attribute__((format(printf, 1, 2))) void fault(const char *fmt, ...)
{
	char what[200];
	va_list args;
	va_start(args, fmt);
	vsnprintf(what, sizeof(what), fmt, args);
	va_end(args);
	printk(KERN_ERR "sysfs: FAILED %s\n", what);
	failures++;
}

// A batch of names from one directory, packed one after another with their zeros.
struct name_batch {
	char *buf;
	size_t used;
	int count;
};

int collect(void *ctx, const char *name, int len, loff_t, u64, unsigned)
{
	auto *b = static_cast<name_batch *>(ctx);
	if (len <= 0 || (size_t)len + 1 > NAMES_ROOM - b->used)
		return -EINVAL;  // full: the listing resumes here next time
	memcpy(b->buf + b->used, name, (size_t)len);
	b->buf[b->used + (size_t)len] = '\0';
	b->used += (size_t)len + 1;
	b->count++;
	return 0;
}

void check_attribute(const char *name, umode_t mode)
{
	static char buf[4096 + 16];
	attrs++;
	if (mode & S_IRUSR) {
		file *f = filp_open(name, O_RDONLY, 0);
		if (!IS_ERR(f)) {
			loff_t pos = 0;
			ssize_t n = vfs_read(f, buf, sizeof(buf), &pos);
			// A text attribute never gives more than a page less its last byte at once.
			if (n > 4096)
				fault("%s: read gave %zd bytes", name, n);
			filp_close(f, nullptr);
		}
	}
	if (mode & S_IWUSR) {
		file *f = filp_open(name, O_WRONLY, 0);
		if (IS_ERR(f)) {
			writes++;
			refused++;
			return;
		}
		loff_t pos = 0;
		ssize_t n = vfs_write(f, garbage, sizeof(garbage) - 1, &pos);
		writes++;
		if (n < 0)
			refused++;
		filp_close(f, nullptr);
	}
}

void check_link(dentry *d, const char *name)
{
	static char target[4096];
	links++;
	inode *node = d->d_inode;
	if (!node->i_op || !node->i_op->readlink) {
		fault("%s: link without readlink", name);
		return;
	}
	int n = node->i_op->readlink(d, target, sizeof(target) - 1);
	if (n <= 0)
		fault("%s: readlink gave %d", name, n);
}

void walk(char *dir, size_t len, int depth);

void visit(char *dir, size_t len, const char *entry, int depth)
{
	size_t elen = strlen(entry);
	if (len + 1 + elen + 1 > PATH_ROOM) {
		fault("%s/%s: path too long for the walk", dir, entry);
		return;
	}
	dir[len] = '/';
	memcpy(dir + len + 1, entry, elen + 1);
	size_t nlen = len + 1 + elen;

	path p;
	int err = kern_path(dir, 0, &p);
	if (err) {
		// The tree may change under the walk (a device going away); note it, go on.
		printk(KERN_INFO "sysfs: %s vanished (%d)\n", dir, err);
	} else {
		umode_t mode = p.dentry->d_inode->i_mode;
		if (S_ISDIR(mode)) {
			path_put(&p);
			walk(dir, nlen, depth + 1);
		} else if (S_ISLNK(mode)) {
			check_link(p.dentry, dir);
			path_put(&p);
		} else {
			path_put(&p);
			check_attribute(dir, mode);
		}
	}
	dir[len] = '\0';
}

void walk(char *dir, size_t len, int depth)
{
	if (depth > MAX_DEPTH) {
		fault("%s: deeper than %d", dir, MAX_DEPTH);
		return;
	}
	dirs++;
	file *f = filp_open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(f)) {
		fault("%s: open gave %ld", dir, PTR_ERR(f));
		return;
	}
	name_batch batch = {static_cast<char *>(kmalloc(NAMES_ROOM, GFP_KERNEL)), 0, 0};
	if (!batch.buf) {
		fault("no memory for %s", dir);
		filp_close(f, nullptr);
		return;
	}
	for (int rounds = 0; rounds < 100000; rounds++) {
		batch.used = 0;
		batch.count = 0;
		int err = vfs_readdir(f, collect, &batch);
		if (err < 0) {
			fault("%s: listing gave %d", dir, err);
			break;
		}
		if (!batch.count)
			break;
		for (const char *name = batch.buf; name < batch.buf + batch.used; name += strlen(name) + 1) {
			if (!strcmp(name, ".") || !strcmp(name, ".."))
				continue;
			if (depth == 0 && !strcmp(name, "fs"))
				saw_fs = true;
			visit(dir, len, name, depth);
		}
	}
	kfree(batch.buf);
	filp_close(f, nullptr);
}

// The check's own kobject: a number that refuses what is not one, a 64-byte binary blob, a
// group with one attribute left out, and a link to the "fs" object.
long number;
char blob[64];

ssize_t number_show(kobject *, kobj_attribute *, char *buf) { return snprintf(buf, 4096, "%ld\n", number); }
ssize_t number_store(kobject *, kobj_attribute *, const char *buf, size_t count)
{
	long v;
	if (strict_strtol(buf, 10, &v))
		return -EINVAL;
	number = v;
	return (ssize_t)count;
}
kobj_attribute number_attr = {{"number", nullptr, 0644}, number_show, number_store};
kobj_attribute shown_attr = {{"shown", nullptr, 0444}, number_show, nullptr};
kobj_attribute hidden_attr = {{"hidden", nullptr, 0444}, number_show, nullptr};
attribute *group_attrs[] = {&shown_attr.attr, &hidden_attr.attr, nullptr};
umode_t group_visible(kobject *, attribute *attr, int) { return attr == &hidden_attr.attr ? 0 : attr->mode; }
attribute_group group = {"group", group_visible, group_attrs};

ssize_t blob_read(kobject *, bin_attribute *, char *buf, loff_t off, size_t count)
{
	if (off >= (loff_t)sizeof(blob))
		return 0;
	count = min_t(size_t, count, sizeof(blob) - (size_t)off);
	memcpy(buf, blob + off, count);
	return (ssize_t)count;
}
ssize_t blob_write(kobject *, bin_attribute *, char *buf, loff_t off, size_t count)
{
	if (off >= (loff_t)sizeof(blob))
		return -ENOSPC;
	count = min_t(size_t, count, sizeof(blob) - (size_t)off);
	memcpy(blob + off, buf, count);
	return (ssize_t)count;
}
bin_attribute blob_attr = {{"blob", nullptr, 0600}, sizeof(blob), nullptr, blob_read, blob_write, nullptr};

kobject *own_kobject()
{
	kobject *k = kobject_create_and_add("sysfs-selftest", nullptr);
	if (!k) {
		fault("no kobject of its own");
		return nullptr;
	}
	if (sysfs_create_file(k, &number_attr.attr) || sysfs_create_bin_file(k, &blob_attr) ||
	    sysfs_create_group(k, &group) || (fs_kobj && sysfs_create_link(k, fs_kobj, "fs-link")))
		fault("the own kobject's files");
	return k;
}

// After the walk: the attribute holds what was last written (garbage was refused), and the
// whole directory goes with its kobject.
void check_own(kobject *k)
{
	path p;
	if (kern_path("/sysfs-check/sysfs-selftest/group/hidden", 0, &p) == 0) {
		path_put(&p);
		fault("an attribute is_visible left out exists");
	}
	file *f = filp_open("/sysfs-check/sysfs-selftest/number", O_RDWR, 0);
	if (IS_ERR(f)) {
		fault("open number gave %ld", PTR_ERR(f));
	} else {
		loff_t pos = 0;
		char buf[32] = {};
		if (vfs_write(f, "42\n", 3, &pos) != 3 || (pos = 0, vfs_read(f, buf, sizeof(buf) - 1, &pos)) != 3 ||
		    strcmp(buf, "42\n") != 0)
			fault("number did not keep 42 (read \"%s\")", buf);
		filp_close(f, nullptr);
	}
	sysfs_remove_group(k, &group);
	kobject_put(k);
	if (kern_path("/sysfs-check/sysfs-selftest", 0, &p) == 0) {
		path_put(&p);
		fault("the own kobject's directory outlived it");
	}
}

void sysfs_selftest()
{
	kobject *own = own_kobject();
	long err = sys_mkdir(MOUNT_POINT, 0755);
	if (err && err != -EEXIST) {
		fault("mkdir %s gave %ld", MOUNT_POINT, err);
		return;
	}
	static char dev[] = "sysfs", type[] = "sysfs", dir_name[] = "/sysfs-check";
	err = do_mount(dev, dir_name, type, 0, nullptr);
	if (err) {
		fault("mount gave %ld", err);
		return;
	}
	static char dir[PATH_ROOM];
	strlcpy(dir, MOUNT_POINT, sizeof(dir));
	walk(dir, strlen(dir), 0);
	if (own)
		check_own(own);
	if (!saw_fs)
		fault("no \"fs\" directory at the top");
	// A name that does not exist stays missing, every time.
	path p;
	for (int i = 0; i < 2; i++) {
		int rc = kern_path("/sysfs-check/no-such-entry", 0, &p);
		if (rc == 0)
			path_put(&p);
		if (rc != -ENOENT)
			fault("a missing name gave %d", rc);
	}
	if (!failures)
		printk(KERN_INFO "sysfs: walked %d directories, %d attributes, %d links; %d writes (%d refused)\n",
		       dirs, attrs, links, writes, refused);
}

}  // namespace

LATE_BOOT_SELFTEST("sysfs", sysfs_selftest);
