// 100 MB from malloc (an anonymous mapping), touched page by page and read back.
#define PROGRAM "big_malloc"
#include "check.h"

int main(void)
{
	const size_t size = 100u << 20;
	unsigned char *p = malloc(size);
	CHECK(p != NULL);
	if (!p)
		return check_done();
	for (size_t i = 0; i < size; i += 4096)
		p[i] = (unsigned char)(i >> 12);
	size_t bad = 0;
	for (size_t i = 0; i < size; i += 4096)
		bad += p[i] != (unsigned char)(i >> 12);
	CHECK(bad == 0);
	// Untouched bytes of a fresh mapping read as zero.
	CHECK(p[size - 1] == 0 && p[4095] == 0);
	free(p);
	return check_done();
}
