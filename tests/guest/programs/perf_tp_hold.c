// Holds a tracepoint performance event: perf_tp_hold ID SECONDS opens the event of that "id" on
// the calling task, prints "open" (or "error N" with the errno) and keeps it open that long.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct attr {
	uint32_t type, size;
	uint64_t config, sample_period, sample_type, read_format, flags;
	uint32_t wakeup_events, reserved_2;
	uint64_t reserved_3;
};

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: perf_tp_hold ID SECONDS\n");
		return 2;
	}
	struct attr a;
	memset(&a, 0, sizeof(a));
	a.type = 2;  // tracepoint
	a.size = sizeof(a);
	a.config = strtoull(argv[1], NULL, 10);
	int fd = (int)syscall(336, &a, 0, -1, -1, 0);
	if (fd < 0) {
		printf("error %d\n", errno);
		return 1;
	}
	printf("open\n");
	fflush(stdout);
	sleep((unsigned)atoi(argv[2]));
	close(fd);
	return 0;
}
