// Fixed-width and kernel-wide scalar types; sizes match the i386 image in both builds.
#pragma once

#define BITS_PER_LONG 32

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;
typedef signed long long s64;

typedef u16 __le16;
typedef u16 __be16;
typedef u32 __le32;
typedef u32 __be32;
typedef u64 __le64;
typedef u64 __be64;
typedef u16 __sum16;
typedef u32 __wsum;

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
typedef __INTPTR_TYPE__ intptr_t;
typedef __UINTPTR_TYPE__ uintptr_t;
typedef int ssize_t;
typedef long long loff_t;
typedef unsigned int gfp_t;
typedef unsigned long phys_addr_t;
typedef u64 resource_size_t;
typedef u64 dma_addr_t;  // bus addresses are 64-bit, as devices may address past 4 GB
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned short umode_t;
typedef long time_t;
typedef int clockid_t;

static_assert(sizeof(long) == 4 && sizeof(void *) == 4 && sizeof(size_t) == 4,
	      "the kernel is built for a 32-bit machine in both builds");

struct atomic_t {
	volatile int counter;
};

struct atomic64_t {
	volatile long long counter;
} __attribute__((aligned(8)));

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC64_INIT(i) { (i) }

#ifndef NULL
#define NULL nullptr
#endif
