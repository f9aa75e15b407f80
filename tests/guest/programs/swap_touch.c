// Memory through swap: "swap_touch MB PROCS" has PROCS processes (forked from one parent that
// filled its share first, so the children start sharing it copy-on-write) each fill MB/PROCS
// megabytes with a pattern of its own, then read every byte back twice. Swapping out and in
// must give every byte back; the exit status says whether it did.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define PROGRAM "swap_touch"
#include "check.h"

static uint32_t word(uint32_t seed, size_t i) { return (uint32_t)(i * 2654435761u) ^ seed; }

static void fill(uint32_t *p, size_t words, uint32_t seed)
{
	for (size_t i = 0; i < words; i++)
		p[i] = word(seed, i);
}

static size_t verify(const uint32_t *p, size_t words, uint32_t seed)
{
	size_t bad = 0;
	for (size_t i = 0; i < words; i++)
		bad += p[i] != word(seed, i);
	return bad;
}

int main(int argc, char **argv)
{
	unsigned long mb = argc > 1 ? strtoul(argv[1], NULL, 0) : 64;
	int procs = argc > 2 ? atoi(argv[2]) : 1;
	size_t bytes = (mb << 20) / (unsigned)procs;
	size_t words = bytes / 4;
	uint32_t *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(p != MAP_FAILED);
	if (p == MAP_FAILED)
		return check_done();
	fill(p, words, 0x5eed0000);
	for (int k = 1; k < procs; k++) {
		pid_t pid = fork();
		CHECK(pid >= 0);
		if (pid == 0) {
			// The parent's pages first, as the fork left them, then a pattern of its own.
			size_t bad = verify(p, words, 0x5eed0000);
			fill(p, words, 0x5eed0000 + (uint32_t)k);
			for (int round = 0; round < 2; round++)
				bad += verify(p, words, 0x5eed0000 + (uint32_t)k);
			if (bad)
				printf("swap_touch: child %d: %zu words wrong\n", k, bad);
			_exit(bad ? 1 : 0);
		}
	}
	for (int round = 0; round < 2; round++) {
		size_t bad = verify(p, words, 0x5eed0000);
		if (bad)
			printf("swap_touch: %zu words wrong\n", bad);
		CHECK(bad == 0);
	}
	for (int k = 1; k < procs; k++) {
		int status;
		CHECK(wait(&status) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	return check_done();
}
