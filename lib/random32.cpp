// The per-CPU pseudo-random generator: L'Ecuyer's maximally equidistributed three-component
// Tausworthe generator. Fast and statistically good, but predictable.
#include <quorv/cpumask.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/percpu.h>
#include <quorv/random.h>

namespace {

DEFINE_PER_CPU(rnd_state, random32_state);

#define TAUSWORTHE(s, a, b, c, d) ((((s) & (c)) << (d)) ^ ((((s) << (a)) ^ (s)) >> (b)))

} // namespace

extern "C" {

u32 __random32(rnd_state *state)
{
	state->s1 = TAUSWORTHE(state->s1, 13, 19, 4294967294u, 12);
	state->s2 = TAUSWORTHE(state->s2, 2, 25, 4294967288u, 4);
	state->s3 = TAUSWORTHE(state->s3, 3, 11, 4294967280u, 17);
	return state->s1 ^ state->s2 ^ state->s3;
}

u32 random32(void)
{
	rnd_state *state = &get_cpu_var(random32_state);
	u32 r = __random32(state);
	put_cpu_var(random32_state);
	return r;
}

void srandom32(u32 entropy)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		rnd_state *state = &per_cpu(random32_state, cpu);
		state->s1 = __seed(state->s1 ^ entropy, 1);
	}
}

int __init random32_init(void)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		rnd_state *state = &per_cpu(random32_state, cpu);
		// A linear congruential step spreads the small seed over all components.
		state->s1 = __seed((cpu + jiffies) * 69069, 1);
		state->s2 = __seed(state->s1 * 69069, 7);
		state->s3 = __seed(state->s2 * 69069, 15);
		for (int warm = 0; warm < 6; warm++)
			__random32(state);
	}
	return 0;
}
core_initcall(random32_init);

int __init random32_reseed(void)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		rnd_state *state = &per_cpu(random32_state, cpu);
		u32 seeds[3];
		get_random_bytes(seeds, sizeof(seeds));
		state->s1 = __seed(seeds[0], 1);
		state->s2 = __seed(seeds[1], 7);
		state->s3 = __seed(seeds[2], 15);
		__random32(state);
	}
	return 0;
}
late_initcall(random32_reseed);
}
