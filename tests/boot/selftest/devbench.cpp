// Throughput of the character devices on the running kernel ("selftest=devbench"): bytes per
// second copied from /dev/zero to /dev/null, and written through the console terminal in raw
// mode to the serial port. Before measuring it reads the BIOS area through /dev/mem and is
// refused a RAM page above the first megabyte. The
// figures are guest time (the boot scenario runs with an instruction-count clock).
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/math64.h>
#include <quorv/memdev.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/string.h>
#include <quorv/termios.h>
#include <quorv/tty.h>

namespace {

constexpr size_t ZERO_TOTAL = 16U << 20;
constexpr size_t TTY_TOTAL = 32U << 10;
char buf[16384];

// The node for (1, minor) at path; an existing one is fine.
void make_node(const char *path, unsigned minor)
{
	long err = sys_mknod(path, S_IFCHR | 0600, new_encode_dev(MKDEV(MEM_MAJOR, minor)));
	if (err && err != -EEXIST)
		printk(KERN_ERR "devbench: mknod %s: FAILED (%ld)\n", path, err);
}

u64 per_second(u64 bytes, u64 ns)
{
	return ns ? div64_u64(bytes * 1000000000ULL, ns) : 0;
}

void bench_mem(void)
{
	file *f = filp_open("/dev/mem", O_RDONLY, 0);
	if (IS_ERR(f)) {
		printk(KERN_ERR "devbench: open /dev/mem: FAILED (%ld)\n", PTR_ERR(f));
		return;
	}
	loff_t pos = 0xf0000;
	ssize_t n = vfs_read(f, buf, 16, &pos);
	printk(KERN_INFO "devbench: /dev/mem at 0xf0000: %d bytes, position %llx\n", (int)n,
	       (unsigned long long)pos);
	// RAM above the first megabyte is refused (and the attempt logged).
	pos = 0x200000;
	n = vfs_read(f, buf, 16, &pos);
	printk(KERN_INFO "devbench: /dev/mem at 0x200000: %d\n", (int)n);
	filp_close(f, nullptr);
}

void bench_zero_null(void)
{
	file *zero = filp_open("/dev/zero", O_RDONLY, 0);
	file *null = filp_open("/dev/null", O_WRONLY, 0);
	if (IS_ERR(zero) || IS_ERR(null)) {
		printk(KERN_ERR "devbench: open /dev/zero or /dev/null: FAILED\n");
		goto out;
	}
	{
		u64 moved = 0;
		unsigned long long start = sched_clock();
		while (moved < ZERO_TOTAL) {
			ssize_t n = vfs_read(zero, buf, sizeof(buf), &zero->f_pos);
			if (n <= 0 || vfs_write(null, buf, (size_t)n, &null->f_pos) != n) {
				printk(KERN_ERR "devbench: /dev/zero to /dev/null: FAILED at %llu\n",
				       (unsigned long long)moved);
				goto out;
			}
			moved += (u64)n;
		}
		u64 ns = sched_clock() - start;
		printk(KERN_INFO "devbench: /dev/zero to /dev/null: %llu bytes/s\n",
		       (unsigned long long)per_second(moved, ns));
	}
out:
	if (!IS_ERR(zero))
		filp_close(zero, nullptr);
	if (!IS_ERR(null))
		filp_close(null, nullptr);
}

void bench_tty(void)
{
	file *f = filp_open("/dev/console", O_WRONLY | O_NOCTTY, 0);
	if (IS_ERR(f)) {
		printk(KERN_ERR "devbench: open /dev/console: FAILED (%ld)\n", PTR_ERR(f));
		return;
	}
	tty_struct *tty = (tty_struct *)f->private_data;
	ktermios saved = *tty->termios;
	// Raw: no input editing, no output processing; the line settings stay.
	ktermios raw = saved;
	raw.c_iflag = 0;
	raw.c_oflag = 0;
	raw.c_lflag = 0;
	tty_set_termios(tty, &raw);

	for (size_t i = 0; i < 80; i++)
		buf[i] = i == 79 ? '\n' : (char)('!' + i % 64);
	u64 moved = 0;
	unsigned long long start = sched_clock();
	while (moved < TTY_TOTAL) {
		ssize_t n = vfs_write(f, buf, 80, &f->f_pos);
		if (n <= 0)
			break;
		moved += (u64)n;
	}
	u64 ns = sched_clock() - start;
	tty_set_termios(tty, &saved);
	printk(KERN_INFO "devbench: raw tty to the serial port: %llu bytes/s\n",
	       (unsigned long long)per_second(moved, ns));
	filp_close(f, nullptr);
}

void devbench(void)
{
	make_node("/dev/mem", 1);
	make_node("/dev/null", 3);
	make_node("/dev/zero", 5);
	bench_mem();
	bench_zero_null();
	bench_tty();
	printk(KERN_INFO "devbench: done\n");
}

}  // namespace

LATE_BOOT_SELFTEST("devbench", devbench);
