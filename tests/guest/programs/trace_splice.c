// Splicing the tracing streams into a pipe: "trace_pipe" as text pages (every line whole and
// once, across page ends and after a short read), "trace_pipe_raw" as whole ring-buffer pages
// at page-aligned positions only. Run with debugfs mounted and CPU 0 recording.
#define _GNU_SOURCE
#define PROGRAM "trace_splice"
#include "check.h"

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#define T "/sys/kernel/debug/tracing/"
#define MARKERS 300

static char text[1 << 16];

static void mark(const char *fmt, int n)
{
	char line[64];
	int len = snprintf(line, sizeof(line), fmt, n);
	int fd = open(T "trace_marker", O_WRONLY);
	CHECK(fd >= 0 && write(fd, line, (size_t)len) == len);
	close(fd);
}

static void set_events(const char *events)
{
	int fd = open(T "set_event", O_WRONLY | O_TRUNC);
	CHECK(fd >= 0);
	if (*events)
		CHECK(write(fd, events, strlen(events)) == (ssize_t)strlen(events));
	close(fd);
}

// Reads N bytes out of the pipe into TEXT at AT.
static size_t drain(int rd, size_t at, ssize_t n)
{
	while (n > 0 && at < sizeof(text) - 1) {
		ssize_t got = read(rd, text + at, sizeof(text) - 1 - at);
		if (got <= 0)
			break;
		at += (size_t)got;
		n -= got;
	}
	text[at] = 0;
	return at;
}

static void text_pages(void)
{
	int p[2];
	CHECK(pipe(p) == 0);
	int fd = open(T "trace_pipe", O_RDONLY | O_NONBLOCK);
	CHECK(fd >= 0);
	// No events yet, and the stream emptied of what came before.
	set_events("");
	ssize_t n;
	while ((n = splice(fd, NULL, p[1], NULL, 65536, 0)) > 0)
		drain(p[0], 0, n);

	// A line longer than the length asked for stays for the next splice.
	mark("short splice %d\n", 1);
	CHECK(splice(fd, NULL, p[1], NULL, 10, 0) == 0);
	n = splice(fd, NULL, p[1], NULL, 4096, 0);
	CHECK(n > 0);
	drain(p[0], 0, n);
	CHECK(strstr(text, ": 0: short splice 1\n") != NULL);

	// What a short read left of its line comes first.
	mark("read then splice %d\n", 2);
	char head[6] = {0};
	CHECK(read(fd, head, 5) == 5);
	n = splice(fd, NULL, p[1], NULL, 4096, 0);
	CHECK(n > 0);
	memcpy(text, head, 5);
	drain(p[0], 5, n);
	CHECK(strstr(text, ": 0: read then splice 2\n") != NULL);
	CHECK(strchr(text, '\n') == strrchr(text, '\n'));

	// Several pages: every line arrives once, whole and in order, and the events print too.
	set_events("sched:sched_switch");
	for (int i = 0; i < MARKERS; i++) {
		mark("splice marker %d\n", i);
		if (i % 50 == 0)
			usleep(1000);  // switches to the idle task between the markers
	}
	size_t at = 0;
	for (int pass = 0; pass < 64; pass++) {
		n = splice(fd, NULL, p[1], NULL, 65536, 0);
		if (n <= 0)
			break;
		at = drain(p[0], at, n);
	}
	CHECK(at > 4096);
	int next = 0;
	for (char *l = text; l && *l; l = strchr(l, '\n'), l = l ? l + 1 : NULL) {
		const char *m = strstr(l, ": 0: splice marker ");
		char *end = strchr(l, '\n');
		if (m && (!end || m < end)) {
			CHECK(atoi(m + strlen(": 0: splice marker ")) == next);
			next++;
		}
	}
	CHECK(next == MARKERS);
	CHECK(strstr(text, " sched_switch: task ") != NULL);
	set_events("");
	close(fd);
	close(p[0]);
	close(p[1]);
}

static void raw_pages(void)
{
	int p[2];
	CHECK(pipe(p) == 0);
	int fd = open(T "per_cpu/cpu0/trace_pipe_raw", O_RDONLY);
	CHECK(fd >= 0);
	// Lengths below a page, and positions a read left unaligned, are refused.
	errno = 0;
	CHECK(splice(fd, NULL, p[1], NULL, 100, SPLICE_F_NONBLOCK) == -1 && errno == EINVAL);
	for (int i = 0; i < 2 * MARKERS; i++)
		mark("raw marker %d\n", i);
	int odd = open(T "per_cpu/cpu0/trace_pipe_raw", O_RDONLY);
	char buf[4096];
	CHECK(read(odd, buf, 100) == 100);
	errno = 0;
	CHECK(splice(odd, NULL, p[1], NULL, 4096, SPLICE_F_NONBLOCK) == -1 && errno == EINVAL);
	close(odd);

	// A read takes the rest of the page being read; splices then take whole pages, each with
	// its header: the time stamp, then the bytes of records.
	CHECK(read(fd, buf, sizeof(buf)) == (ssize_t)sizeof(buf));
	ssize_t n = splice(fd, NULL, p[1], NULL, 2 * 4096 + 100, SPLICE_F_NONBLOCK);
	CHECK(n == 4096 || n == 2 * 4096);
	size_t at = drain(p[0], 0, n);
	CHECK(at == (size_t)n);
	uint32_t commit;
	memcpy(&commit, text + 8, sizeof(commit));
	CHECK(commit > 0 && commit <= 4096 - 12);
	CHECK(memmem(text, at, "raw marker ", 11) != NULL);
	close(fd);
	close(p[0]);
	close(p[1]);
}

int main(void)
{
	text_pages();
	raw_pages();
	return check_done();
}
