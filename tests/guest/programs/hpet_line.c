// /dev/hpet on a block the firmware described with a line per comparator: switching
// interrupts on takes the comparator's own line, which /proc/interrupts then lists.
#define PROGRAM "hpet_line"
#include "check.h"
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#define HPET_IOC_IRQ_ON 0x6801
#define HPET_IOC_IRQ_OFF 0x6802
#define HPET_IOC_SET_FREQUENCY 0x40046806

static void print_hpet_lines(void)
{
	FILE *f = fopen("/proc/interrupts", "r");
	CHECK(f != NULL);
	if (!f)
		return;
	char line[256];
	while (fgets(line, sizeof(line), f))
		if (strstr(line, "hpet"))
			printf("%s: %s", PROGRAM, line);
	fclose(f);
}

int main(void)
{
	mkdir("/dev", 0755);
	mkdir("/proc", 0555);
	CHECK(mount("proc", "/proc", "proc", 0, NULL) == 0);
	CHECK(mknod("/dev/hpet", S_IFCHR | 0444, makedev(10, 228)) == 0 || errno == EEXIST);
	int fd = open("/dev/hpet", O_RDONLY);
	CHECK(fd >= 0);
	// One interrupt a second: the line is looked at and released before the first.
	CHECK(ioctl(fd, HPET_IOC_SET_FREQUENCY, 1) == 0);
	CHECK(ioctl(fd, HPET_IOC_IRQ_ON, 0) == 0);
	print_hpet_lines();
	CHECK(ioctl(fd, HPET_IOC_IRQ_OFF, 0) == 0);
	close(fd);
	return check_done();
}
