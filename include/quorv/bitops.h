// Single-bit operations on words of memory, bit scans and population counts.
// The atomic forms use locked instructions; the "__" forms are plain and need the caller's lock.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define BIT(nr) (1UL << (nr))
#define BIT_MASK(nr) (1UL << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BITS_TO_LONGS(nr) (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)

// The bit-test instructions address bits relative to the operand, so one 32-bit
// word operand reaches any bit of the array.
#define QUORV_BITOP_ADDR(x) "+m"(*(volatile long *)(x))

inline void set_bit(long nr, volatile unsigned long *addr)
{
	__asm__ __volatile__("lock; btsl %1,%0" : QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory");
}

inline void __set_bit(long nr, volatile unsigned long *addr)
{
	__asm__ __volatile__("btsl %1,%0" : QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory");
}

inline void clear_bit(long nr, volatile unsigned long *addr)
{
	__asm__ __volatile__("lock; btrl %1,%0" : QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory");
}

inline void __clear_bit(long nr, volatile unsigned long *addr)
{
	__asm__ __volatile__("btrl %1,%0" : QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory");
}

// Release semantics: everything before is visible before the bit clears (x86 keeps store order).
inline void clear_bit_unlock(long nr, volatile unsigned long *addr)
{
	barrier();
	clear_bit(nr, addr);
}

inline void __clear_bit_unlock(long nr, volatile unsigned long *addr)
{
	barrier();
	__clear_bit(nr, addr);
}

inline void change_bit(long nr, volatile unsigned long *addr)
{
	__asm__ __volatile__("lock; btcl %1,%0" : QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory");
}

inline void __change_bit(long nr, volatile unsigned long *addr)
{
	__asm__ __volatile__("btcl %1,%0" : QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory");
}

inline int test_and_set_bit(long nr, volatile unsigned long *addr)
{
	int old;
	__asm__ __volatile__("lock; btsl %2,%1\n\tsbbl %0,%0"
			     : "=r"(old), QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory", "cc");
	return old;
}

inline int test_and_set_bit_lock(long nr, volatile unsigned long *addr)
{
	return test_and_set_bit(nr, addr);
}

inline int __test_and_set_bit(long nr, volatile unsigned long *addr)
{
	int old;
	__asm__ __volatile__("btsl %2,%1\n\tsbbl %0,%0"
			     : "=r"(old), QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory", "cc");
	return old;
}

inline int test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	int old;
	__asm__ __volatile__("lock; btrl %2,%1\n\tsbbl %0,%0"
			     : "=r"(old), QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory", "cc");
	return old;
}

inline int __test_and_clear_bit(long nr, volatile unsigned long *addr)
{
	int old;
	__asm__ __volatile__("btrl %2,%1\n\tsbbl %0,%0"
			     : "=r"(old), QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory", "cc");
	return old;
}

inline int test_and_change_bit(long nr, volatile unsigned long *addr)
{
	int old;
	__asm__ __volatile__("lock; btcl %2,%1\n\tsbbl %0,%0"
			     : "=r"(old), QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory", "cc");
	return old;
}

inline int __test_and_change_bit(long nr, volatile unsigned long *addr)
{
	int old;
	__asm__ __volatile__("btcl %2,%1\n\tsbbl %0,%0"
			     : "=r"(old), QUORV_BITOP_ADDR(addr) : "Ir"(nr) : "memory", "cc");
	return old;
}

inline int test_bit(long nr, const volatile unsigned long *addr)
{
	return (addr[BIT_WORD((unsigned long)nr)] >> (nr % BITS_PER_LONG)) & 1;
}

#undef QUORV_BITOP_ADDR

// The locked operations already order memory on x86.
#define smp_mb__before_clear_bit() barrier()
#define smp_mb__after_clear_bit() barrier()

// Index of the lowest set bit; the word must not be 0.
inline unsigned long __ffs(unsigned long word)
{
	__asm__("bsfl %1,%0" : "=r"(word) : "rm"(word));
	return word;
}

// Index of the highest set bit; the word must not be 0.
inline unsigned long __fls(unsigned long word)
{
	__asm__("bsrl %1,%0" : "=r"(word) : "rm"(word));
	return word;
}

// Index of the lowest clear bit; the word must not be all ones.
inline unsigned long ffz(unsigned long word)
{
	return __ffs(~word);
}

// One-based positions (0 when no bit is set). ffs shares its name with the C library.
extern "C" inline int ffs(int x) __kernel_libc
{
	return x ? (int)__ffs((unsigned long)x) + 1 : 0;
}

inline int fls(int x)
{
	return x ? (int)__fls((unsigned long)x) + 1 : 0;
}

inline int fls64(u64 x)
{
	u32 high = (u32)(x >> 32);
	return high ? fls((int)high) + 32 : fls((int)(u32)x);
}

// Smallest order whose power of two holds count (count > 0).
inline int get_count_order(unsigned int count)
{
	int order = fls((int)count) - 1;
	if (count & (count - 1))
		order++;
	return order;
}

inline u32 rol32(u32 word, unsigned int shift) { return (word << shift) | (word >> ((32 - shift) & 31)); }
inline u32 ror32(u32 word, unsigned int shift) { return (word >> shift) | (word << ((32 - shift) & 31)); }

extern "C" {
unsigned int hweight8(unsigned int w);
unsigned int hweight16(unsigned int w);
unsigned int hweight32(unsigned int w);
unsigned long hweight64(u64 w);

// Searches over a bitmap of `size` bits; each returns `size` when nothing is found.
unsigned long find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
				 unsigned long offset);
unsigned long find_last_bit(const unsigned long *addr, unsigned long size);
}

inline unsigned long hweight_long(unsigned long w) { return hweight32(w); }

#define for_each_bit(bit, addr, size)                                     \
	for ((bit) = find_first_bit((addr), (size)); (bit) < (size);      \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))
#define for_each_set_bit(bit, addr, size) for_each_bit(bit, addr, size)
