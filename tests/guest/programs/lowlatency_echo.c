// Typing at the console with echo while another process writes to it, the serial port in
// low-latency mode: each received byte is pushed from the UART's interrupt, and its echo
// needs the output lock that the writer keeps taking. Reads the lines the harness types.
#define PROGRAM "lowlatency"
#include "check.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The port-configuration ioctls and their 60-byte record, whose flags are its fifth int.
#define GET_SERIAL 0x541E
#define SET_SERIAL 0x541F
enum { serial_record_size = 60, serial_flags_at = 16, port_low_latency = 1 << 13 };

static int serial_flags(const unsigned char *rec)
{
	int flags;
	memcpy(&flags, rec + serial_flags_at, sizeof(flags));
	return flags;
}

static void set_low_latency(void)
{
	unsigned char rec[serial_record_size];
	CHECK(ioctl(0, GET_SERIAL, rec) == 0);
	int flags = serial_flags(rec) | port_low_latency;
	memcpy(rec + serial_flags_at, &flags, sizeof(flags));
	CHECK(ioctl(0, SET_SERIAL, rec) == 0);
	memset(rec, 0, sizeof(rec));
	CHECK(ioctl(0, GET_SERIAL, rec) == 0 && (serial_flags(rec) & port_low_latency));
}

// Carriage returns at column 0 with ONOCR: each takes the output lock, none reaches the port.
static pid_t start_writer(void)
{
	struct termios t;
	CHECK(tcgetattr(1, &t) == 0);
	t.c_oflag |= ONOCR;
	CHECK(tcsetattr(1, TCSANOW, &t) == 0);
	pid_t pid = fork();
	if (pid == 0) {
		char buf[4096];
		memset(buf, '\r', sizeof(buf));
		for (;;)
			write(1, buf, sizeof(buf));
	}
	CHECK(pid > 0);
	return pid;
}

int main(void)
{
	enum { lines = 3 };
	setvbuf(stdout, NULL, _IONBF, 0);
	set_low_latency();
	pid_t writer = start_writer();
	for (int i = 1; i <= lines; i++) {
		printf("lowlatency: ready for line %d\n", i);
		char line[512];
		ssize_t n = read(0, line, sizeof(line) - 1);
		CHECK(n > 0 && line[n - 1] == '\n');
		if (n <= 0)
			break;
		line[n - 1] = '\0';
		printf("lowlatency: line %d: %s\n", i, line);
	}
	kill(writer, SIGKILL);
	CHECK(waitpid(writer, NULL, 0) == writer);
	return check_done();
}
