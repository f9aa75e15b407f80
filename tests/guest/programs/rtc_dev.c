// /dev/rtc0 from a running system: one opener at a time, reads of the interrupt report (update
// interrupts once a second, periodic ones at the rate asked for, one alarm that then switches
// itself off), the checks on times and buffers, what an ordinary user may not do, and the
// clock's nvram file.
#define PROGRAM "rtc_dev"
#include "check.h"
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define RTC_AIE_ON 0x7001
#define RTC_UIE_ON 0x7003
#define RTC_UIE_OFF 0x7004
#define RTC_PIE_ON 0x7005
#define RTC_PIE_OFF 0x7006
#define RTC_RD_TIME 0x80247009
#define RTC_SET_TIME 0x4024700a
#define RTC_IRQP_READ 0x8004700b
#define RTC_IRQP_SET 0x4004700c
#define RTC_WKALM_SET 0x4028700f
#define RTC_WKALM_RD 0x80287010

struct rtc_time {
	int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
struct rtc_wkalrm {
	unsigned char enabled, pending;
	struct rtc_time time;
};

static uint32_t report(int fd)
{
	uint32_t data = 0;
	CHECK(read(fd, &data, sizeof(data)) == 4);
	return data;
}

static void nap_ms(long ms)
{
	struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, NULL);
}

// Periodic interrupts at freq: the count gathered over half a second is about freq / 2.
static void periodic(int fd, unsigned long freq)
{
	CHECK(ioctl(fd, RTC_IRQP_SET, freq) == 0);
	unsigned long got = 0;
	CHECK(ioctl(fd, RTC_IRQP_READ, &got) == 0 && got == freq);
	CHECK(ioctl(fd, RTC_PIE_ON, 0) == 0);
	report(fd);  // starts the count afresh
	nap_ms(500);
	uint32_t data = report(fd);
	uint32_t n = data >> 8;
	CHECK((data & 0xc0) == 0xc0);
	if (n < freq / 8 || n > freq + 2)
		printf("rtc_dev: %lu Hz gave %u interrupts in half a second\n", freq, n);
	CHECK(n >= freq / 8 && n <= freq + 2);
	CHECK(ioctl(fd, RTC_PIE_OFF, 0) == 0);
}

static void to_rtc(time_t t, struct rtc_time *r)
{
	struct tm tm;
	gmtime_r(&t, &tm);
	memset(r, 0, sizeof(*r));
	r->tm_sec = tm.tm_sec;
	r->tm_min = tm.tm_min;
	r->tm_hour = tm.tm_hour;
	r->tm_mday = tm.tm_mday;
	r->tm_mon = tm.tm_mon;
	r->tm_year = tm.tm_year;
}

static time_t from_rtc(const struct rtc_time *r)
{
	struct tm tm = {0};
	tm.tm_sec = r->tm_sec;
	tm.tm_min = r->tm_min;
	tm.tm_hour = r->tm_hour;
	tm.tm_mday = r->tm_mday;
	tm.tm_mon = r->tm_mon;
	tm.tm_year = r->tm_year;
	return timegm(&tm);
}

int main(void)
{
	mkdir("/sys", 0755);
	mkdir("/dev", 0755);
	CHECK(mount("sysfs", "/sys", "sysfs", 0, NULL) == 0);
	unsigned major = 0, minor = 0;
	FILE *f = fopen("/sys/class/rtc/rtc0/dev", "r");
	CHECK(f && fscanf(f, "%u:%u", &major, &minor) == 2);
	if (f)
		fclose(f);
	CHECK(mknod("/dev/rtc0", S_IFCHR | 0666, makedev(major, minor)) == 0 || errno == EEXIST);

	int fd = open("/dev/rtc0", O_RDONLY);
	CHECK(fd >= 0);
	CHECK(open("/dev/rtc0", O_RDONLY) == -1 && errno == EBUSY);
	uint32_t small = 0;
	CHECK(read(fd, &small, 2) == -1 && errno == EINVAL);

	struct rtc_time now;
	CHECK(ioctl(fd, RTC_RD_TIME, &now) == 0);
	CHECK(now.tm_year >= 126 && now.tm_mon >= 0 && now.tm_mon < 12);
	CHECK(ioctl(fd, RTC_RD_TIME, (void *)16) == -1 && errno == EFAULT);
	struct rtc_time bad = now;
	bad.tm_mon = 12;
	CHECK(ioctl(fd, RTC_SET_TIME, &bad) == -1 && errno == EINVAL);
	bad = now;
	bad.tm_sec = 60;
	CHECK(ioctl(fd, RTC_SET_TIME, &bad) == -1 && errno == EINVAL);
	CHECK(ioctl(fd, RTC_SET_TIME, (void *)16) == -1 && errno == EFAULT);
	CHECK(ioctl(fd, 0x7099, 0) == -1 && errno == ENOTTY);

	// Update interrupts: one record a second, flags 0x90 and a count of one.
	CHECK(ioctl(fd, RTC_UIE_ON, 0) == 0);
	report(fd);
	uint32_t data = report(fd);
	CHECK((data & 0xff) == 0x90 && (data >> 8) >= 1);
	CHECK(ioctl(fd, RTC_UIE_OFF, 0) == 0);

	periodic(fd, 2);
	periodic(fd, 64);
	periodic(fd, 1024);
	CHECK(ioctl(fd, RTC_IRQP_SET, 3) == -1 && errno == EINVAL);

	// An alarm two seconds ahead fires once and switches its interrupt off.
	CHECK(ioctl(fd, RTC_RD_TIME, &now) == 0);
	struct rtc_wkalrm alarm = {.enabled = 1};
	to_rtc(from_rtc(&now) + 2, &alarm.time);
	CHECK(ioctl(fd, RTC_WKALM_SET, &alarm) == 0);
	// Periodic or update reports that came before may be read first.
	for (int i = 0; i < 8 && !((data = report(fd)) & 0x20); i++)
		;
	CHECK((data & 0xa0) == 0xa0);
	struct rtc_wkalrm back;
	CHECK(ioctl(fd, RTC_WKALM_RD, &back) == 0);
	CHECK(back.enabled == 0);
	alarm.time.tm_hour = 24;
	CHECK(ioctl(fd, RTC_WKALM_SET, &alarm) == -1 && errno == EINVAL);
	CHECK(ioctl(fd, RTC_WKALM_SET, (void *)16) == -1 && errno == EFAULT);
	CHECK(ioctl(fd, RTC_IRQP_SET, 64) == 0);
	CHECK(close(fd) == 0);

	// An ordinary user may take the clock but not a rate above max_user_freq, nor set it.
	pid_t child = fork();
	if (child == 0) {
		CHECK(setuid(1000) == 0);
		int ufd = open("/dev/rtc0", O_RDONLY);
		CHECK(ufd >= 0);
		CHECK(ioctl(ufd, RTC_IRQP_SET, 128) == -1 && errno == EACCES);
		CHECK(ioctl(ufd, RTC_IRQP_SET, 64) == 0);
		struct rtc_time t;
		CHECK(ioctl(ufd, RTC_RD_TIME, &t) == 0);
		CHECK(ioctl(ufd, RTC_SET_TIME, &t) == -1 && errno == EACCES);
		fflush(stdout);
		_exit(check_failures ? 1 : 0);
	}
	int status = 0;
	CHECK(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);

	// The nvram file ends where the CMOS memory does: one bank (114 bytes past the clock's
	// registers) or, for a clock whose ports reach the second bank, two (242).
	int nv = open("/sys/class/rtc/rtc0/device/nvram", O_RDWR);
	CHECK(nv >= 0);
	struct stat st;
	CHECK(fstat(nv, &st) == 0 && (st.st_size == 114 || st.st_size == 242));
	char buf[256];
	CHECK(pread(nv, buf, sizeof(buf), 0) == st.st_size);
	CHECK(pread(nv, buf, 1, st.st_size) == 0);
	CHECK(pwrite(nv, buf, 1, st.st_size) == -1 && errno == EFBIG);
	CHECK(pread(nv, buf, 4, 40) == 4);
	CHECK(pwrite(nv, buf, 4, 40) == 4);  // the same bytes back
	// QEMU's FADT names register 0x32 (36 bytes into the file) as the century: a write over
	// it is taken and leaves it as the clock keeps it.
	unsigned char century, scribble = 0x99, after;
	CHECK(pread(nv, &century, 1, 0x32 - 14) == 1 && century == 0x20);
	CHECK(pwrite(nv, &scribble, 1, 0x32 - 14) == 1);
	CHECK(pread(nv, &after, 1, 0x32 - 14) == 1 && after == century);
	close(nv);
	return check_done();
}
