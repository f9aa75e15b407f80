// A TCP receive over loopback: "tcp_recv MB [6]" forks a sender that writes MB mebibytes of a
// pattern to 127.0.0.1 (::1 with "6") in 64 KiB writes; the parent reads them in 256 KiB reads, checks every
// word and prints the rate (bytes received per second of the monotonic clock). Run with and
// without a DMA copy channel, it shows both receive paths moving the same bytes.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define PROGRAM "tcp_recv"
#include "check.h"

#define WRITE_CHUNK (64 * 1024)
#define READ_CHUNK (256 * 1024)

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static uint32_t word(size_t i) { return (uint32_t)(i * 2654435761u) ^ 0x1234abcdu; }

// The loopback address of the family, with the port.
static socklen_t loopback(int family, unsigned short port, struct sockaddr_storage *ss)
{
	memset(ss, 0, sizeof(*ss));
	if (family == AF_INET6) {
		struct sockaddr_in6 *a = (struct sockaddr_in6 *)ss;
		a->sin6_family = AF_INET6;
		a->sin6_port = htons(port);
		a->sin6_addr = in6addr_loopback;
		return sizeof(*a);
	}
	struct sockaddr_in *a = (struct sockaddr_in *)ss;
	a->sin_family = AF_INET;
	a->sin_port = htons(port);
	a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return sizeof(*a);
}

static unsigned short port_of(const struct sockaddr_storage *ss)
{
	if (ss->ss_family == AF_INET6)
		return ntohs(((const struct sockaddr_in6 *)ss)->sin6_port);
	return ntohs(((const struct sockaddr_in *)ss)->sin_port);
}

static void sender(int family, unsigned short port, size_t bytes)
{
	int fd = socket(family, SOCK_STREAM, 0);
	struct sockaddr_storage a;
	socklen_t alen = loopback(family, port, &a);
	if (fd < 0 || connect(fd, (struct sockaddr *)&a, alen))
		_exit(1);
	static uint32_t buf[WRITE_CHUNK / 4];
	for (size_t off = 0; off < bytes; off += WRITE_CHUNK) {
		for (size_t i = 0; i < WRITE_CHUNK / 4; i++)
			buf[i] = word(off / 4 + i);
		for (size_t done = 0; done < WRITE_CHUNK;) {
			ssize_t n = write(fd, (char *)buf + done, WRITE_CHUNK - done);
			if (n <= 0)
				_exit(1);
			done += (size_t)n;
		}
	}
	close(fd);
	_exit(0);
}

int main(int argc, char **argv)
{
	if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "6"))) {
		printf("usage: tcp_recv MB [6]\n");
		return 2;
	}
	int family = argc == 3 ? AF_INET6 : AF_INET;
	size_t bytes = (size_t)atoi(argv[1]) << 20;
	int lfd = socket(family, SOCK_STREAM, 0);
	struct sockaddr_storage a;
	socklen_t alen = loopback(family, 0, &a);
	CHECK(lfd >= 0);
	CHECK(bind(lfd, (struct sockaddr *)&a, alen) == 0);
	CHECK(listen(lfd, 1) == 0);
	CHECK(getsockname(lfd, (struct sockaddr *)&a, &alen) == 0);
	pid_t pid = fork();
	if (pid == 0)
		sender(family, port_of(&a), bytes);
	int fd = accept(lfd, NULL, NULL);
	CHECK(fd >= 0);
	uint32_t *buf = malloc(READ_CHUNK);
	size_t got = 0, bad = 0, carry = 0;
	unsigned char partial[4];
	double t0 = now();
	for (;;) {
		ssize_t n = read(fd, buf, READ_CHUNK);
		if (n <= 0) {
			CHECK(n == 0);
			break;
		}
		// Reads end anywhere: words straddling two reads are put together.
		unsigned char *p = (unsigned char *)buf;
		size_t i = 0, len = (size_t)n;
		while (i < len) {
			if (carry == 0 && len - i >= 4) {
				uint32_t w;
				memcpy(&w, p + i, 4);
				bad += w != word((got + i) / 4);
				i += 4;
				continue;
			}
			partial[carry++] = p[i++];
			if (carry == 4) {
				uint32_t w;
				memcpy(&w, partial, 4);
				bad += w != word((got + i - 1) / 4);
				carry = 0;
			}
		}
		got += len;
	}
	double t = now() - t0;
	int status = 0;
	CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	CHECK(got == bytes);
	CHECK(bad == 0);
	printf("tcp_recv: %zu MiB in %.2f s: %.1f MB/s%s\n", got >> 20, t, (double)got / 1e6 / t,
	       bad ? ", data differ" : ", data match");
	return check_done();
}
