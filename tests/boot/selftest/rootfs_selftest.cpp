// Self-check of the unpacked initramfs, run by the init thread once every initcall has run
// ("selftest=rootfs retain_initrd"): the loader's archive, kept in memory, is walked again and
// every member is looked up in rootfs. Directories, symbolic links and regular files must have
// the archive's type, permissions, owner and modification time; a file's contents are read back
// through the file calls and compared byte for byte, a link's target string likewise, and
// members that share an archive inode number share one inode. Compressed members are inflated
// again for the walk. Prints "rootfs: N members match" or one "rootfs: FAILED" line per fault.
#include <quorv/decompress.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/initrd.h>
#include <quorv/namei.h>
#include <quorv/mount.h>
#include <quorv/path.h>
#include <quorv/sched.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>
#include <quorv/cred.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

constexpr unsigned long NEWC_HEADER = 110;
constexpr unsigned long MAX_INFLATED = 4UL << 20;
constexpr int MAX_LINKS = 64;

int members, failures;

// Archive inode numbers already seen, with the rootfs inode the first of them became.
struct link_seen {
	unsigned long archive, ino;
	inode *node;
} links[MAX_LINKS];
int nlinks, archive_index;

__attribute__((format(printf, 2, 3))) void fault(const char *name, const char *fmt, ...)
{
	char what[160];
	va_list args;
	va_start(args, fmt);
	vsnprintf(what, sizeof(what), fmt, args);
	va_end(args);
	printk(KERN_ERR "rootfs: FAILED %s: %s\n", name, what);
	failures++;
}

bool parse_hex(const char *p, unsigned long *out)
{
	unsigned long v = 0;
	for (int i = 0; i < 8; i++) {
		char c = p[i];
		int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (d < 0)
			return false;
		v = v << 4 | d;
	}
	*out = v;
	return true;
}

struct member {
	unsigned long ino, mode, uid, gid, nlink, mtime, size;
	const char *name;
	const unsigned char *body;
};

// Reads the file back in odd-sized pieces, so reads that straddle pages are covered too.
bool same_contents(const member &m, path *p)
{
	file *f = dentry_open(dget(p->dentry), mntget(p->mnt), O_RDONLY, current->cred);
	if (IS_ERR(f)) {
		fault(m.name, "open gave %ld", PTR_ERR(f));
		return false;
	}
	static char buf[3001];
	loff_t pos = 0;
	bool ok = true;
	for (;;) {
		ssize_t n = vfs_read(f, buf, sizeof(buf), &pos);
		if (n < 0) {
			fault(m.name, "read at %lld gave %zd", pos, n);
			ok = false;
			break;
		}
		if (n == 0)
			break;
		unsigned long at = (unsigned long)(pos - n);
		if (at + n > m.size || memcmp(buf, m.body + at, n) != 0) {
			fault(m.name, "contents differ at or after byte %lu", at);
			ok = false;
			break;
		}
	}
	if (ok && pos != (loff_t)m.size) {
		fault(m.name, "read %lld bytes of %lu", pos, m.size);
		ok = false;
	}
	fput(f);
	return ok;
}

bool same_target(const member &m, dentry *d)
{
	inode *node = d->d_inode;
	if (!node->i_op || !node->i_op->readlink) {
		fault(m.name, "link has no readlink");
		return false;
	}
	static char target[4096];
	int n = node->i_op->readlink(d, target, sizeof(target));
	if (n < 0 || (unsigned long)n != m.size || memcmp(target, m.body, n) != 0) {
		fault(m.name, "link target differs (%d bytes)", n);
		return false;
	}
	return true;
}

bool same_link_group(const member &m, inode *node)
{
	if (m.nlink < 2 || S_ISDIR(m.mode))
		return true;
	for (int i = 0; i < nlinks; i++) {
		if (links[i].archive == (unsigned long)archive_index && links[i].ino == m.ino) {
			if (links[i].node != node) {
				fault(m.name, "not the same inode as its hard link");
				return false;
			}
			return true;
		}
	}
	if (nlinks < MAX_LINKS)
		links[nlinks++] = {(unsigned long)archive_index, m.ino, node};
	return true;
}

void check_member(const member &m)
{
	if (!strcmp(m.name, ".") || !strcmp(m.name, "TRAILER!!!"))
		return;
	members++;
	char name[4100] = "/";
	strlcat(name, m.name, sizeof(name));
	path p;
	int err = kern_path(name, 0, &p);
	if (err) {
		fault(m.name, "lookup gave %d", err);
		return;
	}
	inode *node = p.dentry->d_inode;
	// Of a file's hard links only the last in the archive carries the data.
	bool data_elsewhere = m.nlink > 1 && m.size == 0;
	if ((node->i_mode & S_IFMT) != (m.mode & S_IFMT) || (node->i_mode & 07777) != (m.mode & 07777))
		fault(m.name, "mode %o, archive %lo", node->i_mode, m.mode);
	else if (node->i_uid != m.uid || node->i_gid != m.gid)
		fault(m.name, "owner %u:%u, archive %lu:%lu", node->i_uid, node->i_gid, m.uid, m.gid);
	else if ((unsigned long)node->i_mtime.tv_sec != m.mtime)
		fault(m.name, "mtime %ld, archive %lu", (long)node->i_mtime.tv_sec, m.mtime);
	else if (S_ISREG(m.mode) && !data_elsewhere && (unsigned long long)node->i_size != m.size)
		fault(m.name, "size %lld, archive %lu", node->i_size, m.size);
	else if (same_link_group(m, node)) {
		if (S_ISREG(m.mode) && !data_elsewhere)
			same_contents(m, &p);
		else if (S_ISLNK(m.mode))
			same_target(m, p.dentry);
	}
	path_put(&p);
}

// Walks one uncompressed archive up to its trailer and stores where it ends; false when the
// data is not one.
bool walk_newc(const unsigned char *data, unsigned long len, unsigned long *end)
{
	unsigned long at = 0;
	archive_index++;
	while (at + NEWC_HEADER <= len) {
		const char *h = (const char *)data + at;
		if (memcmp(h, "070701", 6) != 0)
			return false;
		unsigned long f[13];
		for (int i = 0; i < 13; i++)
			if (!parse_hex(h + 6 + 8 * i, &f[i]))
				return false;
		member m = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], h + NEWC_HEADER, nullptr};
		unsigned long namesize = f[11];
		unsigned long body = (at + NEWC_HEADER + namesize + 3) & ~3UL;
		if (namesize == 0 || body > len || m.size > len - body || h[NEWC_HEADER + namesize - 1] != '\0')
			return false;
		m.body = data + body;
		check_member(m);
		at = (body + m.size + 3) & ~3UL;
		if (!strcmp(m.name, "TRAILER!!!")) {
			*end = at < len ? at : len;
			return true;
		}
	}
	return false;
}

unsigned char *inflated;
unsigned long inflated_len;

int keep_output(void *buf, unsigned int len)
{
	if (inflated_len + len > MAX_INFLATED)
		return -1;
	memcpy(inflated + inflated_len, buf, len);
	inflated_len += len;
	return len;
}

void inflate_error(char *msg) { printk(KERN_ERR "rootfs: FAILED inflating: %s\n", msg); }

// Start-up forgets where the initrd lay once it is unpacked, so note it before.
unsigned long archive_start, archive_end;

int __init remember_initrd(void)
{
	archive_start = initrd_start;
	archive_end = initrd_end;
	return 0;
}
core_initcall(remember_initrd);

void rootfs_selftest()
{
	const unsigned char *data = (const unsigned char *)archive_start;
	unsigned long len = archive_end - archive_start;
	if (!archive_start || !do_retain_initrd) {
		printk(KERN_ERR "rootfs: FAILED no retained initrd to compare with\n");
		return;
	}
	inflated = static_cast<unsigned char *>(vmalloc(MAX_INFLATED));
	if (!inflated) {
		printk(KERN_ERR "rootfs: FAILED no memory\n");
		return;
	}
	unsigned long at = 0;
	while (at < len) {
		if (data[at] == 0) {  // padding between archives
			at++;
			continue;
		}
		const char *method = nullptr;
		decompress_fn inflate = decompress_method(data + at, len - at, &method);
		if (inflate) {
			int used = 0;
			unsigned long end;
			inflated_len = 0;
			if (inflate(const_cast<unsigned char *>(data + at), len - at, nullptr, keep_output, nullptr, &used,
				    inflate_error) < 0 || used <= 0 || !walk_newc(inflated, inflated_len, &end)) {
				printk(KERN_ERR "rootfs: FAILED %s member at %lu\n", method, at);
				failures++;
				break;
			}
			at += used;
			continue;
		}
		unsigned long end;
		if (!walk_newc(data + at, len - at, &end)) {
			printk(KERN_ERR "rootfs: FAILED archive at %lu\n", at);
			failures++;
			break;
		}
		at += end;
	}
	vfree(inflated);
	if (!failures)
		printk(KERN_INFO "rootfs: %d members match\n", members);
}

}  // namespace

LATE_BOOT_SELFTEST("rootfs", rootfs_selftest);
