// Host entropy pool: a deterministic generator stepped on every call, so tests are repeatable
// and successive callers get different bytes; interrupt samples are only counted.
#include "host_kernel.h"
#include "random_host.h"

#include <quorv/random.h>

namespace {
constexpr u32 host_pool_seed = 0x2545f491;
u32 host_pool = host_pool_seed;
int random_samples;

void random_host_reset()
{
	host_pool = host_pool_seed;
	random_samples = 0;
}
HOST_RESET_HOOK(random_host_reset);
}

int host_interrupt_randomness(void) { return random_samples; }

extern "C" {

void get_random_bytes(void *buf, int nbytes)
{
	auto *p = (u8 *)buf;
	for (int i = 0; i < nbytes; i++) {
		host_pool ^= host_pool << 13;
		host_pool ^= host_pool >> 17;
		host_pool ^= host_pool << 5;
		p[i] = (u8)(host_pool >> 24);
	}
}

unsigned int get_random_int(void)
{
	unsigned int v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

void rand_initialize_irq(int) {}
void add_interrupt_randomness(int) { random_samples++; }

}
