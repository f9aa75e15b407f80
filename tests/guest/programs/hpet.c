// /dev/hpet from a running system whose clock code handed QEMU's block over: a comparator
// counts interrupts at 64 Hz in periodic and one-shot modes, a second and third open find
// none left, and an ordinary user may not ask for 1024 Hz.
#define PROGRAM "hpet"
#include "check.h"
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#define HPET_IOC_IRQ_ON 0x6801
#define HPET_IOC_IRQ_OFF 0x6802
#define HPET_IOC_INFO 0x800C6803
#define HPET_IOC_PERIODIC_ON 0x6804
#define HPET_IOC_SET_FREQUENCY 0x40046806

struct hpet_info {
	unsigned long hi_ireqfreq;
	unsigned long hi_flags;
	unsigned short hi_hpet;
	unsigned short hi_timer;
};

// Reads one count; blocks until at least one interrupt came.
static uint32_t count(int fd)
{
	uint32_t n = 0;
	CHECK(read(fd, &n, sizeof(n)) == 4);
	return n;
}

static void run_at_64hz(int fd, int periodic)
{
	CHECK(ioctl(fd, HPET_IOC_SET_FREQUENCY, 64) == 0);
	if (periodic)
		CHECK(ioctl(fd, HPET_IOC_PERIODIC_ON, 0) == 0);
	int on = ioctl(fd, HPET_IOC_IRQ_ON, 0);
	CHECK(on == 0);
	if (on)
		return;  // no interrupt would ever end a read
	CHECK(ioctl(fd, HPET_IOC_IRQ_ON, 0) == -1 && errno == EBUSY);
	uint32_t total = 0;
	for (int i = 0; i < 8; i++)
		total += count(fd);
	CHECK(total >= 8);
	struct pollfd p = {.fd = fd, .events = POLLIN};
	CHECK(poll(&p, 1, 1000) == 1 && (p.revents & POLLIN));
	CHECK(ioctl(fd, HPET_IOC_IRQ_OFF, 0) == 0);
}

int main(void)
{
	mkdir("/dev", 0755);
	CHECK(mknod("/dev/hpet", S_IFCHR | 0444, makedev(10, 228)) == 0 || errno == EEXIST);
	CHECK(open("/dev/hpet", O_RDWR) == -1 && errno == EINVAL);

	int fd = open("/dev/hpet", O_RDONLY);
	CHECK(fd >= 0);
	char buf[4];
	CHECK(read(fd, buf, 4) == -1 && errno == EIO);

	struct hpet_info info;
	CHECK(ioctl(fd, HPET_IOC_INFO, &info) == 0);
	CHECK(info.hi_ireqfreq == 0 && info.hi_timer == 2 && info.hi_hpet == 0);
	CHECK(ioctl(fd, HPET_IOC_SET_FREQUENCY, 0) == -1 && errno == EINVAL);
	CHECK(read(fd, buf, 3) == -1 && errno == EIO);

	run_at_64hz(fd, 1);
	CHECK(ioctl(fd, HPET_IOC_INFO, &info) == 0);
	CHECK(info.hi_ireqfreq == 64);
	CHECK(read(fd, buf, 3) == -1 && errno == EINVAL);
	run_at_64hz(fd, 0);

	// Timers 0 and 1 are the kernel's: the only free comparator is taken.
	CHECK(open("/dev/hpet", O_RDONLY) == -1 && errno == EBUSY);
	void *two = mmap(NULL, 8192, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(two == MAP_FAILED && errno == EINVAL);
	uint32_t *regs = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(regs != MAP_FAILED);
	if (regs != MAP_FAILED) {
		// The period register of QEMU's block: 10 ns.
		CHECK(regs[1] == 10000000);
		munmap(regs, 4096);
	}
	CHECK(close(fd) == 0);

	pid_t child = fork();
	if (child == 0) {
		CHECK(setuid(1000) == 0);
		int ufd = open("/dev/hpet", O_RDONLY);
		CHECK(ufd >= 0);
		CHECK(ioctl(ufd, HPET_IOC_SET_FREQUENCY, 1024) == -1 && errno == EACCES);
		CHECK(ioctl(ufd, HPET_IOC_SET_FREQUENCY, 64) == 0);
		_exit(check_failures ? 1 : 0);
	}
	int status = 0;
	CHECK(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	return check_done();
}
