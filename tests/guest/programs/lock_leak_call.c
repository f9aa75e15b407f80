// Writes to the file the test image's "lock_balance" check makes: first "s" (the kernel
// sleeps holding a spinlock, then lets it go), then "r" (the kernel returns to this program
// still holding one). Both writes succeed; the kernel's check reports each on the console.
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

int main(void)
{
	setvbuf(stdout, NULL, _IONBF, 0);
	if (mount("proc", "/proc", "proc", 0, NULL)) {
		perror("lock_leak_call: mount /proc");
		return 2;
	}
	int fd = open("/proc/lock_leak", O_WRONLY);
	if (fd < 0) {
		perror("lock_leak_call: open /proc/lock_leak");
		return 3;
	}
	const char *steps[] = {"s", "r"};
	for (int i = 0; i < 2; i++) {
		printf("lock_leak_call: writing %s\n", steps[i]);
		if (write(fd, steps[i], 1) != 1) {
			perror("lock_leak_call: write");
			return 4;
		}
	}
	printf("lock_leak_call: both writes done\n");
	return 0;
}
