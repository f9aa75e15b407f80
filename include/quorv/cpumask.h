// CPU masks: one 32-bit bitmap (this build supports 32 CPUs), helpers bounded by the
// number of CPU identifiers in use, and the global possible/present/online/active masks.
#pragma once

#include <quorv/bitmap.h>
#include <quorv/bitops.h>
#include <quorv/smp.h>
#include <quorv/types.h>

#define nr_cpumask_bits NR_CPUS

extern "C" {
struct cpumask {
	unsigned long bits[BITS_TO_LONGS(NR_CPUS)];
};
static_assert(sizeof(cpumask) == 4);
typedef cpumask cpumask_t;

// Highest possible CPU number + 1.
extern int nr_cpu_ids;

// The global masks, read through constant pointers; changed only by set_cpu_*.
extern const cpumask *const cpu_possible_mask;
extern const cpumask *const cpu_present_mask;
extern const cpumask *const cpu_online_mask;
extern const cpumask *const cpu_active_mask;
void set_cpu_possible(unsigned int cpu, bool possible);
void set_cpu_present(unsigned int cpu, bool present);
void set_cpu_online(unsigned int cpu, bool online);
void set_cpu_active(unsigned int cpu, bool active);
void init_cpu_possible(const cpumask *src);
void init_cpu_present(const cpumask *src);
void init_cpu_online(const cpumask *src);

int __first_cpu(const cpumask *srcp);
int __next_cpu(int n, const cpumask *srcp);
int cpumask_next_and(int n, const cpumask *src1p, const cpumask *src2p);
int cpumask_any_but(const cpumask *mask, unsigned int cpu);
int __any_online_cpu(const cpumask *mask);
}

#define CPU_MASK_NONE (cpumask{ { 0UL } })
#define CPU_MASK_ALL (cpumask{ { ~0UL } })
#define CPU_MASK_CPU0 (cpumask{ { 1UL } })

inline unsigned long *cpumask_bits(cpumask *m) { return m->bits; }
inline const unsigned long *cpumask_bits(const cpumask *m) { return m->bits; }

// Masks of single CPUs, for cpumask_of.
inline constexpr cpumask cpu_single_masks[NR_CPUS] = {
	{{1UL << 0}}, {{1UL << 1}}, {{1UL << 2}}, {{1UL << 3}}, {{1UL << 4}}, {{1UL << 5}},
	{{1UL << 6}}, {{1UL << 7}}, {{1UL << 8}}, {{1UL << 9}}, {{1UL << 10}}, {{1UL << 11}},
	{{1UL << 12}}, {{1UL << 13}}, {{1UL << 14}}, {{1UL << 15}}, {{1UL << 16}}, {{1UL << 17}},
	{{1UL << 18}}, {{1UL << 19}}, {{1UL << 20}}, {{1UL << 21}}, {{1UL << 22}}, {{1UL << 23}},
	{{1UL << 24}}, {{1UL << 25}}, {{1UL << 26}}, {{1UL << 27}}, {{1UL << 28}}, {{1UL << 29}},
	{{1UL << 30}}, {{1UL << 31}},
};
inline const cpumask *cpumask_of(unsigned int cpu) { return &cpu_single_masks[cpu]; }

inline void cpumask_set_cpu(unsigned int cpu, cpumask *dstp) { set_bit(cpu, dstp->bits); }
inline void cpumask_clear_cpu(unsigned int cpu, cpumask *dstp) { clear_bit(cpu, dstp->bits); }
inline int cpumask_test_cpu(unsigned int cpu, const cpumask *m) { return test_bit(cpu, m->bits); }
inline int cpumask_test_and_set_cpu(unsigned int cpu, cpumask *m) { return test_and_set_bit(cpu, m->bits); }
inline int cpumask_test_and_clear_cpu(unsigned int cpu, cpumask *m) { return test_and_clear_bit(cpu, m->bits); }
inline void cpumask_setall(cpumask *dstp) { bitmap_fill(dstp->bits, nr_cpumask_bits); }
inline void cpumask_clear(cpumask *dstp) { bitmap_zero(dstp->bits, nr_cpumask_bits); }
inline void cpumask_copy(cpumask *dstp, const cpumask *srcp) { *dstp = *srcp; }

inline int cpumask_and(cpumask *d, const cpumask *a, const cpumask *b)
{
	return bitmap_and(d->bits, a->bits, b->bits, nr_cpumask_bits);
}
inline void cpumask_or(cpumask *d, const cpumask *a, const cpumask *b)
{
	bitmap_or(d->bits, a->bits, b->bits, nr_cpumask_bits);
}
inline void cpumask_xor(cpumask *d, const cpumask *a, const cpumask *b)
{
	bitmap_xor(d->bits, a->bits, b->bits, nr_cpumask_bits);
}
inline int cpumask_andnot(cpumask *d, const cpumask *a, const cpumask *b)
{
	return bitmap_andnot(d->bits, a->bits, b->bits, nr_cpumask_bits);
}
inline void cpumask_complement(cpumask *d, const cpumask *s)
{
	bitmap_complement(d->bits, s->bits, nr_cpumask_bits);
}
inline bool cpumask_equal(const cpumask *a, const cpumask *b)
{
	return bitmap_equal(a->bits, b->bits, nr_cpumask_bits);
}
inline bool cpumask_intersects(const cpumask *a, const cpumask *b)
{
	return bitmap_intersects(a->bits, b->bits, nr_cpumask_bits);
}
inline bool cpumask_subset(const cpumask *a, const cpumask *b)
{
	return bitmap_subset(a->bits, b->bits, nr_cpumask_bits);
}
inline bool cpumask_empty(const cpumask *m) { return bitmap_empty(m->bits, nr_cpumask_bits); }
inline bool cpumask_full(const cpumask *m) { return bitmap_full(m->bits, nr_cpumask_bits); }
inline unsigned int cpumask_weight(const cpumask *m) { return bitmap_weight(m->bits, nr_cpumask_bits); }

// Searches: a result of nr_cpu_ids or more means "none".
inline unsigned int cpumask_first(const cpumask *m) { return find_first_bit(m->bits, nr_cpumask_bits); }
inline unsigned int cpumask_next(int n, const cpumask *m)
{
	return find_next_bit(m->bits, nr_cpumask_bits, n + 1);
}
inline unsigned int cpumask_next_zero(int n, const cpumask *m)
{
	return find_next_zero_bit(m->bits, nr_cpumask_bits, n + 1);
}
inline unsigned int cpumask_any(const cpumask *m) { return cpumask_first(m); }
inline unsigned int cpumask_first_and(const cpumask *a, const cpumask *b)
{
	return cpumask_next_and(-1, a, b);
}

#define for_each_cpu(cpu, mask) \
	for ((cpu) = -1; (cpu) = cpumask_next((cpu), (mask)), (cpu) < nr_cpu_ids;)
#define for_each_cpu_and(cpu, mask, and_mask) \
	for ((cpu) = -1; (cpu) = cpumask_next_and((cpu), (mask), (and_mask)), (cpu) < nr_cpu_ids;)
#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_present_cpu(cpu) for_each_cpu((cpu), cpu_present_mask)
#define for_each_online_cpu(cpu) for_each_cpu((cpu), cpu_online_mask)

inline bool cpu_possible(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_possible_mask); }
inline bool cpu_present(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_present_mask); }
inline bool cpu_online(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_online_mask); }
inline bool cpu_active(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_active_mask); }
inline unsigned int num_possible_cpus() { return cpumask_weight(cpu_possible_mask); }
inline unsigned int num_present_cpus() { return cpumask_weight(cpu_present_mask); }
inline unsigned int num_online_cpus() { return cpumask_weight(cpu_online_mask); }
inline int any_online_cpu(const cpumask *mask) { return __any_online_cpu(mask); }

// Text forms of a mask: hexadecimal words and ranged lists.
inline int cpumask_scnprintf(char *buf, int len, const cpumask *srcp)
{
	return bitmap_scnprintf(buf, len, srcp->bits, nr_cpumask_bits);
}
inline int cpulist_scnprintf(char *buf, int len, const cpumask *srcp)
{
	return bitmap_scnlistprintf(buf, len, srcp->bits, nr_cpumask_bits);
}
inline int cpumask_parse_user(const char __user *buf, int len, cpumask *dstp)
{
	return bitmap_parse_user(buf, len, dstp->bits, nr_cpumask_bits);
}
inline int cpulist_parse(const char *buf, cpumask *dstp)
{
	return bitmap_parselist(buf, dstp->bits, nr_cpumask_bits);
}
