// Machine checks from user space, with errors the boot test injects through QEMU's monitor
// when a line of ours asks for one: the machinecheck settings and their bad input, /dev/mcelog's
// requests and reads, a corrected error found by the poller running the trigger program, a
// processor-context-corrupt error survived through debugfs's fake panic and the grading rules'
// coverage, and with the argument "kill" an uncorrected error without a restart address ending
// the program it interrupted. With "fatal": wait for a processor-context-corrupt error, which
// only a tolerant setting of 3 lets us read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "mce"
#include "check.h"

#define SYSDIR "/sys/devices/system/machinecheck/machinecheck0/"
#define DEBUGDIR "/sys/kernel/debug/mce/"
#define TRIGGER_MARK "/mce-trigger-ran"
#define RECORD 88
#define LOG_BYTES (32 * RECORD)

static unsigned char log_buf[LOG_BYTES + RECORD];

static ssize_t put(const char *name, const char *text, size_t len)
{
	int fd = open(name, O_WRONLY);
	if (fd < 0)
		return -1;
	ssize_t n = write(fd, text, len);
	int e = errno;
	close(fd);
	errno = e;
	return n;
}

static const char *get(const char *name)
{
	static char text[2048];
	size_t len = 0;
	int fd = open(name, O_RDONLY);
	for (ssize_t n = 1; fd >= 0 && n > 0 && len < sizeof(text) - 1; len += n > 0 ? n : 0)
		n = read(fd, text + len, sizeof(text) - 1 - len);
	text[len] = '\0';
	if (fd >= 0)
		close(fd);
	return text;
}

static void settings(void)
{
	static const struct {
		const char *file, *text;
	} refused[] = {
		{SYSDIR "check_interval", "-5"},
		{SYSDIR "check_interval", "junk"},
		{SYSDIR "check_interval", "99999999999"},
		{SYSDIR "bank1", "junk"},
		{SYSDIR "bank1", "-"},
		{SYSDIR "bank1", "12zz"},
		{SYSDIR "ignore_ce", "x"},
		{SYSDIR "cmci_disabled", "abc"},
		{SYSDIR "tolerant", "garbage"},
	};
	for (unsigned i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		errno = 0;
		ssize_t n = put(refused[i].file, refused[i].text, strlen(refused[i].text));
		if (n != -1 || errno != EINVAL)
			printf("mce: %s took \"%s\"\n", refused[i].file, refused[i].text);
		CHECK(n == -1 && errno == EINVAL);
	}
	CHECK(!strcmp(get(SYSDIR "check_interval"), "300\n"));
	CHECK(!strcmp(get(SYSDIR "bank1"), "ffffffffffffffff\n"));

	// A long trigger path with a newline is taken whole and stored cut.
	char path[200];
	memset(path, 'a', sizeof(path));
	path[0] = '/';
	path[150] = '\n';
	CHECK(put(SYSDIR "trigger", path, sizeof(path)) == (ssize_t)sizeof(path));
	CHECK(strlen(get(SYSDIR "trigger")) == 128);
	CHECK(put(SYSDIR "trigger", "\n", 1) == 1);
	CHECK(!strcmp(get(SYSDIR "trigger"), "\n"));

	CHECK(put(SYSDIR "trigger", "/bin/mce_trigger\n", 17) == 17);
	CHECK(put(SYSDIR "check_interval", "1\n", 2) == 2);
	CHECK(!strcmp(get(SYSDIR "check_interval"), "1\n"));
}

static void requests(int fd)
{
	int v = 0;
	CHECK(ioctl(fd, 0x80044D01, &v) == 0 && v == RECORD);
	CHECK(ioctl(fd, 0x80044D02, &v) == 0 && v == 32);
	CHECK(ioctl(fd, 0x80044D03, &v) == 0 && v == 0);
	CHECK(ioctl(fd, 0x80044D04, &v) == -1 && errno == ENOTTY);
	CHECK(read(fd, log_buf, LOG_BYTES - 1) == -1 && errno == EINVAL);
	CHECK(pread(fd, log_buf, LOG_BYTES, RECORD) == -1);
	CHECK(open("/dev/mcelog", O_RDONLY | O_EXCL) == -1 && errno == EBUSY);
}

static uint64_t u64_at(const unsigned char *r, int off)
{
	uint64_t v;
	memcpy(&v, r + off, 8);
	return v;
}

// Waits for records and returns how many came; the first is at log_buf.
static int wait_records(int fd)
{
	for (;;) {
		struct pollfd p = {.fd = fd, .events = POLLIN};
		if (poll(&p, 1, -1) < 0)
			return -1;
		ssize_t n = read(fd, log_buf, sizeof(log_buf));
		if (n < 0)
			return -1;
		if (n > 0)
			return (int)(n / RECORD);
	}
}

static unsigned long polls(void)
{
	int fd = open("/proc/interrupts", O_RDONLY);
	static char text[8192];
	ssize_t n = read(fd, text, sizeof(text) - 1);
	close(fd);
	text[n > 0 ? n : 0] = '\0';
	char *p = strstr(text, "MCP:");
	return p ? strtoul(p + 4, NULL, 10) : 0;
}

static void corrected(int fd)
{
	unsigned long before = polls();
	printf("mce: inject a corrected error\n");
	fflush(stdout);
	int n = wait_records(fd);
	CHECK(n >= 1);
	CHECK(log_buf[65] == 1);  // bank
	CHECK(u64_at(log_buf, 0) == 0x9000000000000042ULL);
	CHECK(log_buf[67] == 1);  // finished
	CHECK(polls() > before);
	printf("mce: corrected error read back\n");
	// The trigger runs without the kernel waiting for it: give it a generous while.
	for (int i = 0; i < 600 && access(TRIGGER_MARK, F_OK); i++)
		usleep(100000);
	CHECK(access(TRIGGER_MARK, F_OK) == 0);
}

// The line of the grading rule named msg in the coverage file: "covered<TAB>msg".
static int covered(const char *msg)
{
	const char *text = get(DEBUGDIR "severities-coverage");
	char line[80];
	snprintf(line, sizeof(line), "\t%s\n", msg);
	const char *at = strstr(text, line);
	return at && at > text ? at[-1] - '0' : -1;
}

static void fake_fatal(int fd)
{
	CHECK(mount("debugfs", "/sys/kernel/debug", "debugfs", 0, NULL) == 0);
	CHECK(covered("Processor context corrupt") == 0);
	CHECK(put(DEBUGDIR "fake_panic", "1\n", 2) == 2);
	CHECK(!strcmp(get(DEBUGDIR "fake_panic"), "1\n"));
	printf("mce: waiting for a fake-fatal error\n");
	fflush(stdout);
	int n = wait_records(fd);
	int found = 0;
	for (int i = 0; i < n; i++)
		found |= u64_at(log_buf + i * RECORD, 0) == 0xb200000000000000ULL;
	CHECK(found);
	CHECK(covered("Processor context corrupt") == 1);
	CHECK(put(DEBUGDIR "severities-coverage", "x", 1) == 1);
	CHECK(covered("Processor context corrupt") == 0);
	CHECK(covered("No match") == 0);
	CHECK(put(DEBUGDIR "fake_panic", "0\n", 2) == 2);
	printf("mce: fake-fatal error survived\n");
}

static void killed(void)
{
	fflush(stdout);
	pid_t child = fork();
	if (child == 0) {
		for (volatile unsigned long i = 0;; i++)
			;
	}
	// Said by the parent, which then waits: the child spins in user mode from here on, and
	// the error must come while it does, not while a printing program is in the kernel.
	printf("mce: spinning\n");
	fflush(stdout);
	int status = 0;
	CHECK(waitpid(child, &status, 0) == child);
	CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS);
	printf("mce: spinning child ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

static void fatal(int fd)
{
	printf("mce: waiting for a fatal error\n");
	fflush(stdout);
	int n = wait_records(fd);
	int found = 0;
	for (int i = 0; i < n; i++)
		found |= u64_at(log_buf + i * RECORD, 0) == 0xb200000000000000ULL;
	CHECK(found);
	printf("mce: fatal error logged and survived\n");
}

int main(int argc, char **argv)
{
	mount("proc", "/proc", "proc", 0, NULL);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	mknod("/dev/mcelog", S_IFCHR | 0600, makedev(10, 227));
	int fd = open("/dev/mcelog", O_RDONLY);
	CHECK(fd >= 0);
	requests(fd);
	if (argc > 1 && !strcmp(argv[1], "fatal")) {
		fatal(fd);
		return check_done();
	}
	settings();
	corrected(fd);
	fake_fatal(fd);
	// Run by hand: the error can land in the timer or serial interrupt instead of the
	// spinning program (then, correctly, the machine stops), so no boot test relies on it.
	if (argc > 1 && !strcmp(argv[1], "kill"))
		killed();
	return check_done();
}
