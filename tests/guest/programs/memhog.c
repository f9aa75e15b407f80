// Touches fresh memory a page at a time and never gives it back: only the out-of-memory
// killer ends it (with SIGKILL). It prints how far it got every 16 MB.
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#define CHUNK (1 << 20)

int main(void)
{
	for (unsigned long mb = 1;; mb++) {
		char *p = mmap(NULL, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED) {
			// Refused before memory ran out: the caller sees status 3, not a kill.
			printf("memhog: mmap refused at %lu MB\n", mb);
			return 3;
		}
		for (int i = 0; i < CHUNK; i += 4096)
			p[i] = 1;
		if (mb % 16 == 0) {
			printf("memhog: %lu MB\n", mb);
			fflush(stdout);
		}
	}
}
