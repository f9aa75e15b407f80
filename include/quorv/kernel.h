// Everyday helpers: container_of, array sizes, min/max, alignment and rounding.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>
#include <limits.h>
#include <stddef.h>

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))

// Type-safe form for a pointer to member.
template <typename T, typename M>
inline T *container_of_member(M *ptr, M T::*member)
{
	return (T *)((char *)ptr - (size_t) & (((T *)nullptr)->*member));
}

template <typename T> constexpr T min(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T max(T a, T b) { return a > b ? a : b; }
#define min_t(type, a, b) min<type>((type)(a), (type)(b))
#define max_t(type, a, b) max<type>((type)(a), (type)(b))
#define clamp_t(type, v, lo, hi) min_t(type, max_t(type, v, lo), hi)
template <typename T> constexpr void swap(T &a, T &b) { T t = a; a = b; b = t; }

#define ALIGN(x, a) (((x) + ((__typeof__(x))(a) - 1)) & ~((__typeof__(x))(a) - 1))
#define IS_ALIGNED(x, a) (((x) & ((__typeof__(x))(a) - 1)) == 0)
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))
#define rounddown(x, y) ((x) - ((x) % (y)))

#define BITS_PER_BYTE 8

#define upper_32_bits(n) ((u32)(((n) >> 16) >> 16))
#define lower_32_bits(n) ((u32)(n))

// Floor of the square root (lib/int_sqrt.cpp).
extern "C" unsigned long int_sqrt(unsigned long x);

// Small readers of option text (lib/cmdline.cpp).
extern "C" {
int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
}

// Where the system is in its life: start-up runs on one CPU while SYSTEM_BOOTING.
enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND_DISK,
};
extern "C" system_states system_state;
