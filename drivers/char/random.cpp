// Placeholder of the entropy pool until the random driver exists: a generator stepped on every
// call and stirred with jiffies, so that successive callers at least get different bytes.
#include <quorv/jiffies.h>
#include <quorv/random.h>

namespace {
u32 placeholder_pool = 0x9e3779b9;
}

extern "C" void get_random_bytes(void *buf, int nbytes)
{
	auto *p = (u8 *)buf;
	for (int i = 0; i < nbytes; i++) {
		u32 x = placeholder_pool ^ jiffies;
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		placeholder_pool = x;
		p[i] = (u8)(x >> 24);
	}
}
