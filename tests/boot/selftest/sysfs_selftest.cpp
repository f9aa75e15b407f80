// Self-check of sysfs on the running kernel ("selftest=sysfs"), run by the init thread once
// every initcall has run: sysfs is mounted on a directory made for it, every directory is
// listed and walked, every readable attribute read, every link read back, and garbage written
// to every writable attribute, which may refuse it or take it but must not crash or hang.
// Prints "sysfs: walked N directories, N attributes, N links; N writes (N refused)" or
// "sysfs: FAILED ..." lines.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/dirent.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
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

void sysfs_selftest()
{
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
