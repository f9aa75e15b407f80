// A relay buffer file of modtest_relay (four 64-byte sub-buffers, 19-byte numbered records),
// right after records 1 to 4 were logged: splice hands over the finished sub-buffer without
// its padding, read goes on from there, poll wakes when a writer finishes a sub-buffer, and
// only a mapping of the whole buffer is allowed.
#define _GNU_SOURCE
#define PROGRAM "relay_check"
#include "check.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define DIR "/sys/kernel/debug/modtest_relay/"
#define PARAMS "/sys/module/modtest_relay/parameters/"
#define RECORD 19

// Records FIRST to LAST as the module writes them.
static void records(char *out, int first, int last)
{
	*out = 0;
	for (int n = first; n <= last; n++)
		out += sprintf(out, "relay record %05d\n", n);
}

static void log_records(const char *count)
{
	int fd = open(PARAMS "write", O_WRONLY);
	CHECK(fd >= 0 && write(fd, count, strlen(count)) == (ssize_t)strlen(count));
	close(fd);
}

int main(void)
{
	char want[1024], got[1024];
	int fd = open(DIR "cpu0", O_RDONLY);
	CHECK(fd >= 0);

	// The finished sub-buffer: its three records, not its 7 bytes of padding.
	int p[2];
	CHECK(pipe(p) == 0);
	ssize_t n = splice(fd, NULL, p[1], NULL, 4096, SPLICE_F_NONBLOCK);
	CHECK(n == 3 * RECORD);
	memset(got, 0, sizeof(got));
	CHECK(read(p[0], got, sizeof(got)) == 3 * RECORD);
	records(want, 1, 3);
	CHECK(strcmp(got, want) == 0);
	// Nothing finished is left to splice.
	CHECK(splice(fd, NULL, p[1], NULL, 4096, SPLICE_F_NONBLOCK) == -1 && errno == EAGAIN);

	// Read takes the partial sub-buffer from where splice left off.
	memset(got, 0, sizeof(got));
	CHECK(read(fd, got, sizeof(got)) == RECORD);
	CHECK(strcmp(got, "relay record 00004\n") == 0);
	CHECK(read(fd, got, sizeof(got)) == 0);

	// Poll: not readable until a writer finishes a sub-buffer, then woken.
	struct pollfd pfd = {.fd = fd, .events = POLLIN};
	CHECK(poll(&pfd, 1, 0) == 0);
	pid_t child = fork();
	if (child == 0) {
		usleep(200000);
		log_records("6");
		_exit(0);
	}
	CHECK(poll(&pfd, 1, 10000) == 1 && (pfd.revents & POLLIN));
	waitpid(child, NULL, 0);
	memset(got, 0, sizeof(got));
	CHECK(read(fd, got, sizeof(got)) == 6 * RECORD);
	records(want, 5, 10);
	CHECK(strcmp(got, want) == 0);

	// Only the whole buffer (4 x 64 bytes in one page) maps; its sub-buffers lie in order.
	void *m = mmap(NULL, 8192, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(m == MAP_FAILED && errno == EINVAL);
	m = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(m != MAP_FAILED);
	if (m != MAP_FAILED) {
		CHECK(memcmp(m, "relay record 00001\n", RECORD) == 0);
		CHECK(memcmp((char *)m + 64, "relay record 00004\n", RECORD) == 0);
		CHECK(memcmp((char *)m + 192, "relay record 00010\n", RECORD) == 0);
		munmap(m, 4096);
	}
	close(fd);
	return check_done();
}
