// Reads every file and link of the unpacked initramfs back through the page cache and checks
// it against the manifest packed with it: the size and CRC-32 of each file, the target of each
// link, and that reads in odd-sized pieces see the same bytes as one whole read.
#include <quorv/crc32.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/kernel.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

constexpr size_t manifest_max = 4096;
constexpr size_t file_max = 1 << 20;

// The whole of a file read in pieces of `chunk` bytes; its length, or -errno.
long read_all(const char *path, char *buf, size_t max, size_t chunk)
{
	file *f = filp_open(path, O_RDONLY | O_LARGEFILE, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	size_t got = 0;
	loff_t pos = 0;
	long ret = 0;
	for (;;) {
		size_t want = min(chunk, max - got);
		if (!want) {
			ret = -EFBIG;
			break;
		}
		ssize_t n = vfs_read(f, buf + got, want, &pos);
		if (n < 0) {
			ret = n;
			break;
		}
		if (n == 0)
			break;
		got += (size_t)n;
	}
	filp_close(f, nullptr);
	return ret ? ret : (long)got;
}

bool check_file(const char *path, unsigned long size, u32 crc, char *buf)
{
	// Whole pages, then pieces that straddle every page boundary.
	static const size_t chunks[] = {65536, 1000};
	for (size_t chunk : chunks) {
		long n = read_all(path, buf, file_max, chunk);
		if (n != (long)size) {
			printk(KERN_ERR "selftest: readback: %s: read %ld bytes, packed %lu\n", path, n, size);
			return false;
		}
		u32 got = crc32_le(~0u, reinterpret_cast<unsigned char *>(buf), size) ^ ~0u;
		if (got != crc) {
			printk(KERN_ERR "selftest: readback: %s: crc %08x, packed %08x\n", path, got, crc);
			return false;
		}
	}
	return true;
}

bool check_link(const char *path, const char *target)
{
	char buf[256];
	long n = sys_readlink(path, buf, sizeof(buf) - 1);
	if (n < 0 || (size_t)n != strlen(target) || memcmp(buf, target, (size_t)n)) {
		printk(KERN_ERR "selftest: readback: %s: link text differs (%ld)\n", path, n);
		return false;
	}
	return true;
}

void readback_selftest(void)
{
	char *manifest = static_cast<char *>(kzalloc(manifest_max + 1, GFP_KERNEL));
	char *buf = static_cast<char *>(vmalloc(file_max));
	if (!manifest || !buf) {
		printk(KERN_ERR "selftest: readback: no memory\n");
		goto out;
	}
	{
		long len = read_all("/readback.manifest", manifest, manifest_max, 333);
		if (len <= 0) {
			printk(KERN_ERR "selftest: readback: no manifest (%ld)\n", len);
			goto out;
		}
		manifest[len] = '\0';
		unsigned files = 0, links = 0, bad = 0;
		char *cur = manifest;
		while (char *line = strsep(&cur, "\n")) {
			if (!*line)
				continue;
			char *kind = strsep(&line, " ");
			if (!strcmp(kind, "F")) {
				char *size = strsep(&line, " ");
				char *crc = strsep(&line, " ");
				if (!size || !crc || !line) {
					bad++;
					continue;
				}
				unsigned long sz = simple_strtoul(size, nullptr, 10);
				u32 c = (u32)simple_strtoul(crc, nullptr, 16);
				files++;
				bad += !check_file(line, sz, c, buf);
			} else if (!strcmp(kind, "L")) {
				char *target = strsep(&line, " ");
				if (!target || !line) {
					bad++;
					continue;
				}
				links++;
				bad += !check_link(line, target);
			} else {
				bad++;
			}
		}
		if (bad)
			printk(KERN_ERR "selftest: readback: %u entries differ\n", bad);
		else
			printk(KERN_INFO "selftest: readback: %u files and %u links read back as packed\n", files,
			       links);
	}
out:
	vfree(buf);
	kfree(manifest);
}

}  // namespace

LATE_BOOT_SELFTEST("readback", readback_selftest);
