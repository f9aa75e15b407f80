// Compiler attributes and barriers shared by both builds.
#pragma once

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define barrier() __asm__ __volatile__("" : : : "memory")
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __scanf(a, b) __attribute__((format(scanf, a, b)))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __aligned(x) __attribute__((aligned(x)))
#define __packed __attribute__((packed))
#define __section(s) __attribute__((section(s)))
#define __weak __attribute__((weak))
#define noinline __attribute__((noinline))
#ifndef __always_inline
#define __always_inline inline __attribute__((always_inline))
#endif
#define __noreturn __attribute__((noreturn))
#define __must_check __attribute__((warn_unused_result))
#define __cold __attribute__((cold))
// The register convention of the paravirt operations: arguments in EAX, EDX, ECX.
#define __regparm3 __attribute__((regparm(3)))
// For code that reads memory it does not own on purpose, such as a raw stack dump.
#define __no_sanitize_address __attribute__((no_sanitize_address))
// Marks pointers into user memory; they are reached only through the user-access routines.
#define __user

// Functions that only put the caller to sleep, kept together: a sleeper's wait channel is
// the first caller outside them.
#ifdef QUORV_IMAGE
#define __sched __section(".sched.text")
#else
#define __sched __section("sched_text")
#endif

// Start-up code and data; the image frees these sections after boot.
#ifdef QUORV_IMAGE
#define __init __section(".init.text") __cold
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")
#define __exit __section(".exit.text")
#else
#define __init
#define __initdata
#define __initconst
#define __exit
#endif

#define ACCESS_ONCE(x) (*(volatile __typeof__(x) *)&(x))
#define READ_ONCE(x) ACCESS_ONCE(x)
#define WRITE_ONCE(x, v) (ACCESS_ONCE(x) = (v))

// The C library declares the functions the kernel shares names with as noexcept; the
// kernel's own declarations say the same so both can meet in one host translation unit.
#define __kernel_libc noexcept
