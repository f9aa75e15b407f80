// sendfile as a server uses it, into a TCP connection on the loopback device and into a Unix
// stream socket: a file larger than a pipe goes out in two calls (1 MiB, then what is left,
// asking for more) and a third finds the end; into a non-blocking socket that nobody reads yet
// the first call moves part, and calls repeated as the socket drains move the rest. Every byte
// arrives in order, and the offset advances by what each call moved where the call says (the
// caller's 32- or 64-bit offset, else the file's own position, the other left alone). A pipe
// has no page-send operation: sendfile into it is refused with EINVAL and moves nothing.
// Usage: sendfile_check DIR... (DIR/sendfile.data is written when missing, else only read, so a
// second run on a read-only remount reads the file from the disk)
#define PROGRAM "sendfile_check"
#include "check.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdbool.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define MIB (1 << 20)
#define START 1001
#define SIZE (MIB + 3001)
#define F_POS_ASIDE 7

static unsigned char pattern(long long p) { return (unsigned char)(p ^ (p >> 8) ^ (p >> 16) ^ 0x5a); }

enum mode { FILE_POSITION, OFFSET32, OFFSET64 };
static const char *const mode_names[] = {"file position", "32-bit offset", "64-bit offset"};

// One call in the given mode; *pos is where it reads from, updated as the kernel says.
static long send_once(int out, int in, enum mode m, long long *pos, size_t count)
{
	long ret;
	if (m == OFFSET32) {
		long off = (long)*pos;
		ret = syscall(SYS_sendfile, out, in, &off, count);
		*pos = off;
	} else if (m == OFFSET64) {
		long long off = *pos;
		ret = syscall(SYS_sendfile64, out, in, &off, count);
		*pos = off;
	} else {
		ret = syscall(SYS_sendfile64, out, in, NULL, count);
		*pos = lseek(in, 0, SEEK_CUR);
	}
	return ret;
}

// A call that moved other than `want` bytes, or moved the offset by other than what it moved.
static bool call_wrong(const char *what, int call, long moved, long want, long long before, long long pos)
{
	long advance = moved > 0 ? moved : 0;
	if ((want < 0 || moved == want) && pos == before + advance)
		return false;
	printf("%s: %s: call %d moved %ld (errno %d), offset %lld after %lld\n", PROGRAM, what, call, moved,
	       errno, pos, before);
	return true;
}

// 1 MiB, the rest, then nothing.
static void blocking_calls(const char *what, int out, int in, enum mode m, long long *pos)
{
	const long want[] = {MIB, SIZE - START - MIB, 0};
	for (int call = 0; call < 3; call++) {
		long long before = *pos;
		errno = 0;
		long moved = send_once(out, in, m, pos, MIB);
		CHECK(!call_wrong(what, call + 1, moved, want[call], before, *pos));
	}
}

// The first call finds nobody reading: it moves part. Then the reader starts (through `go`),
// and calls are repeated as the socket drains, until the end.
static void nonblocking_calls(const char *what, int out, int in, enum mode m, long long *pos, int go)
{
	CHECK(fcntl(out, F_SETFL, O_NONBLOCK) == 0);
	long long before = *pos;
	long moved = send_once(out, in, m, pos, MIB);
	CHECK(!call_wrong(what, 1, moved, -1, before, *pos) && moved > 0 && moved < MIB);
	CHECK(write(go, "g", 1) == 1);
	for (int call = 2; *pos < SIZE; call++) {
		before = *pos;
		errno = 0;
		moved = send_once(out, in, m, pos, MIB);
		if (moved < 0 && errno == EAGAIN) {
			struct pollfd p = {.fd = out, .events = POLLOUT};
			CHECK(*pos == before && poll(&p, 1, 10000) == 1);
			continue;
		}
		if (call_wrong(what, call, moved, -1, before, *pos) || moved <= 0) {
			CHECK(!"each call moves part of what is left");
			return;
		}
	}
	before = *pos;
	CHECK(!call_wrong(what, 0, send_once(out, in, m, pos, MIB), 0, before, *pos));
}

struct received {
	long long bytes;
	long long first_wrong;  // -1 when every byte is the file's
};

// A child reads the receiving end to its end, once `go` says so, and reports what came.
static pid_t start_reader(int rx, int tx, int go, int result)
{
	pid_t pid = fork();
	if (pid)
		return pid;
	close(tx);
	char c;
	if (read(go, &c, 1) != 1)
		_exit(1);
	struct received r = {0, -1};
	static unsigned char buf[65536];
	ssize_t n;
	while ((n = read(rx, buf, sizeof(buf))) > 0) {
		for (ssize_t i = 0; i < n; i++)
			if (r.first_wrong < 0 && buf[i] != pattern(START + r.bytes + i))
				r.first_wrong = r.bytes + i;
		r.bytes += n;
	}
	_exit(write(result, &r, sizeof(r)) == sizeof(r) ? 0 : 1);
}

static int tcp_pair(int sv[2])
{
	struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
	socklen_t len = sizeof(a);
	int l = socket(AF_INET, SOCK_STREAM, 0);
	if (l < 0 || bind(l, (struct sockaddr *)&a, sizeof(a)) || listen(l, 1) ||
	    getsockname(l, (struct sockaddr *)&a, &len))
		return -1;
	sv[0] = socket(AF_INET, SOCK_STREAM, 0);
	if (sv[0] < 0 || connect(sv[0], (struct sockaddr *)&a, sizeof(a)))
		return -1;
	sv[1] = accept(l, NULL, NULL);
	close(l);
	return sv[1] < 0 ? -1 : 0;
}

// [START, SIZE) of the file into sv[0], read at sv[1].
static void to_socket(const char *dir, int in, const char *sink, int sv[2], enum mode m, bool nonblock)
{
	char what[160];
	snprintf(what, sizeof(what), "%s into %s%s with the %s", dir, nonblock ? "a non-blocking " : "",
		 sink, mode_names[m]);
	int result[2], go[2];
	CHECK(pipe(result) == 0 && pipe(go) == 0);
	pid_t reader = start_reader(sv[1], sv[0], go[0], result[1]);
	close(sv[1]);
	close(result[1]);
	close(go[0]);
	long long pos = START, f_pos = m == FILE_POSITION ? START : F_POS_ASIDE;
	CHECK(lseek(in, f_pos, SEEK_SET) == f_pos);
	if (nonblock) {
		nonblocking_calls(what, sv[0], in, m, &pos, go[1]);
	} else {
		CHECK(write(go[1], "g", 1) == 1);
		blocking_calls(what, sv[0], in, m, &pos);
	}
	if (m != FILE_POSITION)
		CHECK(lseek(in, 0, SEEK_CUR) == F_POS_ASIDE);
	close(go[1]);
	close(sv[0]);
	struct received r = {-1, -1};
	CHECK(read(result[0], &r, sizeof(r)) == sizeof(r));
	close(result[0]);
	int status;
	CHECK(waitpid(reader, &status, 0) == reader && status == 0);
	if (r.bytes != SIZE - START || r.first_wrong >= 0)
		printf("%s: %s: %lld bytes arrived of %d, first wrong at %lld\n", PROGRAM, what, r.bytes,
		       SIZE - START, r.first_wrong);
	CHECK(r.bytes == SIZE - START && r.first_wrong < 0);
}

static void to_pipe(int in, enum mode m)
{
	int p[2];
	CHECK(pipe(p) == 0);
	CHECK(lseek(in, F_POS_ASIDE, SEEK_SET) == F_POS_ASIDE);
	long long pos = m == FILE_POSITION ? F_POS_ASIDE : START;
	errno = 0;
	CHECK(send_once(p[1], in, m, &pos, MIB) == -1 && errno == EINVAL);
	CHECK(pos == (m == FILE_POSITION ? F_POS_ASIDE : START));
	CHECK(lseek(in, 0, SEEK_CUR) == F_POS_ASIDE);
	close(p[0]);
	close(p[1]);
}

// The file to send: written when missing, else checked to be the one written before.
static int open_data(const char *dir)
{
	char path[256];
	snprintf(path, sizeof(path), "%s/sendfile.data", dir);
	static unsigned char data[SIZE];
	for (long long p = 0; p < SIZE; p++)
		data[p] = pattern(p);
	int fd = open(path, O_RDONLY);
	if (fd < 0) {
		int w = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
		CHECK(w >= 0 && write(w, data, SIZE) == SIZE && close(w) == 0);
		fd = open(path, O_RDONLY);
		CHECK(fd >= 0);
		return fd;
	}
	static unsigned char back[SIZE + 1];
	CHECK(read(fd, back, sizeof(back)) == SIZE && memcmp(back, data, SIZE) == 0);
	return fd;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	for (int i = 1; i < argc; i++) {
		int in = open_data(argv[i]);
		for (enum mode m = FILE_POSITION; m <= OFFSET64; m++) {
			for (int nonblock = 0; nonblock < 2; nonblock++) {
				int sv[2];
				CHECK(tcp_pair(sv) == 0);
				to_socket(argv[i], in, "TCP", sv, m, nonblock);
				CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
				to_socket(argv[i], in, "a Unix socket", sv, m, nonblock);
			}
			to_pipe(in, m);
		}
		close(in);
	}
	return check_done();
}
