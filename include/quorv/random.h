// Random numbers: the entropy pool's bytes and the fast per-CPU pseudo-random generator.
#pragma once

#include <quorv/types.h>

extern "C" {
// State of one three-component Tausworthe generator; each CPU has its own.
struct rnd_state {
	u32 s1, s2, s3;
};

// Fills buf with len bytes from the non-blocking entropy pool.
void get_random_bytes(void *buf, int nbytes);

// The next pseudo-random word of the current CPU's generator (not for cryptographic use).
u32 random32(void);
// Mixes entropy into every CPU's generator.
void srandom32(u32 entropy);
// One step of the generator.
u32 __random32(rnd_state *state);

// Seeding of all CPUs' states: from jiffies early, from the entropy pool once it has some.
int random32_init(void);
int random32_reseed(void);

// A component seed: values below m are forbidden for it, so m is added to them.
inline u32 __seed(u32 x, u32 m) { return x < m ? x + m : x; }
}

extern "C" {
// The entropy pool's hooks for interrupt timing: a line's state and one interrupt's sample.
void rand_initialize_irq(int irq);
void add_interrupt_randomness(int irq);
}
