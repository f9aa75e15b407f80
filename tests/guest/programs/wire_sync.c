/* Meeting points between machines on one wire, over UDP of family 10: neither side knows
 * when the other is ready, so the teller repeats its word until the waiter acknowledges it.
 *   wire_sync wait PORT SECONDS WORD...   waits until each word has come (any order)
 *   wire_sync tell ADDR PORT SECONDS WORD sends WORD every half second until "ack WORD"
 * Exit 0 when done, 1 on time-out or error. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int udp6(int port)
{
	struct sockaddr_in6 a = { .sin6_family = AF_INET6, .sin6_port = htons(port) };
	int s = socket(AF_INET6, SOCK_DGRAM, 0);

	if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof(a)) < 0) {
		perror("wire_sync: socket");
		exit(1);
	}
	return s;
}

/* A datagram within ms, NUL-terminated, or -1. */
static int receive(int s, char *buf, size_t size, struct sockaddr_in6 *from, int ms)
{
	struct pollfd p = { .fd = s, .events = POLLIN };
	socklen_t len = sizeof(*from);
	ssize_t n;

	if (poll(&p, 1, ms) <= 0)
		return -1;
	n = recvfrom(s, buf, size - 1, 0, (struct sockaddr *)from, &len);
	if (n < 0)
		return -1;
	buf[n] = 0;
	return (int)n;
}

static int wait_words(int port, double seconds, int count, char **words)
{
	int s = udp6(port), left = count, i;
	char seen[64] = { 0 }, buf[256], ack[300];
	double end = now() + seconds;
	struct sockaddr_in6 from;

	double linger = 0;

	/* Once every word has come, repeats are still acknowledged a moment: a teller whose
	 * first ack was lost is not left waiting for one. */
	while ((left > 0 && now() < end) || (left == 0 && now() < linger)) {
		if (receive(s, buf, sizeof(buf), &from, 200) < 0)
			continue;
		for (i = 0; i < count && i < 64; i++) {
			if (strcmp(buf, words[i]))
				continue;
			/* Every copy is acknowledged: the first ack may have been lost. */
			snprintf(ack, sizeof(ack), "ack %s", buf);
			sendto(s, ack, strlen(ack), 0, (struct sockaddr *)&from, sizeof(from));
			if (!seen[i]) {
				seen[i] = 1;
				left--;
				printf("wire_sync: got %s\n", buf);
				fflush(stdout);
				if (!left)
					linger = now() + 3;
			}
		}
	}
	close(s);
	return left ? 1 : 0;
}

static int tell(const char *addr, int port, double seconds, const char *word)
{
	struct sockaddr_in6 to = { .sin6_family = AF_INET6, .sin6_port = htons(port) }, from;
	int s = udp6(0);
	double end = now() + seconds;
	char buf[256], ack[300];

	if (inet_pton(AF_INET6, addr, &to.sin6_addr) != 1) {
		fprintf(stderr, "wire_sync: bad address %s\n", addr);
		return 1;
	}
	snprintf(ack, sizeof(ack), "ack %s", word);
	while (now() < end) {
		sendto(s, word, strlen(word), 0, (struct sockaddr *)&to, sizeof(to));
		if (receive(s, buf, sizeof(buf), &from, 500) >= 0 && !strcmp(buf, ack)) {
			close(s);
			return 0;
		}
	}
	fprintf(stderr, "wire_sync: no ack for %s from %s\n", word, addr);
	close(s);
	return 1;
}

int main(int argc, char **argv)
{
	if (argc >= 5 && !strcmp(argv[1], "wait"))
		return wait_words(atoi(argv[2]), atof(argv[3]), argc - 4, argv + 4);
	if (argc == 6 && !strcmp(argv[1], "tell"))
		return tell(argv[2], atoi(argv[3]), atof(argv[4]), argv[5]);
	fprintf(stderr, "usage: wire_sync wait PORT SECONDS WORD... | tell ADDR PORT SECONDS WORD\n");
	return 1;
}
