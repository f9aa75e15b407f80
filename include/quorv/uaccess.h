// Access to user memory: range checks, the copy, string and clearing routines, and the
// single-value get_user/put_user. Every copy returns the number of bytes it could NOT copy
// (0 on success). A user range is acceptable when it does not wrap and ends at or below the
// current thread's addr_limit; a fault inside an accepted range is turned into a short count
// (or -EFAULT) by the exception table, never into an oops.
#pragma once

#include <asm/thread_info.h>
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/types.h>

#include <type_traits>

#define VERIFY_READ 0
#define VERIFY_WRITE 1

extern "C" {
// The alignment mask that picks the copy strategy (0, or 7 on processors that copy long
// words faster when aligned); set by the processor set-up.
extern struct movsl_mask {
	int mask;
} movsl_mask;

// Non-zero when [addr, addr + size) lies wholly in the caller's user address range.
int access_ok(int type, const void __user *addr, unsigned long size);

// Checked copies. A bad range zeroes all of `to`; a fault part-way zeroes the rest of `to`.
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

// Unchecked copies: the caller has checked the range with access_ok.
unsigned long __copy_to_user_ll(void __user *to, const void *from, unsigned long n);
// A fault zeroes the rest of `to`.
unsigned long __copy_from_user_ll(void *to, const void __user *from, unsigned long n);
// A fault leaves the rest of `to` untouched.
unsigned long __copy_from_user_ll_nozero(void *to, const void __user *from, unsigned long n);
// Large reads bypass the cache where the processor can.
unsigned long __copy_from_user_ll_nocache(void *to, const void __user *from, unsigned long n);
unsigned long __copy_from_user_ll_nocache_nozero(void *to, const void __user *from, unsigned long n);

// Copies a string of at most count bytes, with its NUL if met: the length copied (without
// the NUL), count when no NUL was met, or -EFAULT. Every byte is checked against the limit.
long strncpy_from_user(char *dst, const char __user *src, long count);
long __strncpy_from_user(char *dst, const char __user *src, long count);
// The length of a user string including its NUL; n + 1 when none within n bytes; 0 on a
// fault or a start address not below the limit.
long strnlen_user(const char __user *s, long n);
// Zeroes n user bytes: the bytes not cleared.
unsigned long clear_user(void __user *to, unsigned long n);
unsigned long __clear_user(void __user *to, unsigned long n);

// Register-convention routines behind get_user/put_user (never called from C directly):
// get: EAX = address in, EAX = 0/-EFAULT and EDX = value out; put: EAX (EDX:EAX for 8
// bytes) = value, ECX = address in, EAX = 0/-EFAULT out, EBX clobbered.
void __get_user_1(void);
void __get_user_2(void);
void __get_user_4(void);
void __put_user_1(void);
void __put_user_2(void);
void __put_user_4(void);
void __put_user_8(void);

// Copies of user memory in new kmalloc blocks: an error pointer on a fault (EFAULT), no memory
// (ENOMEM), or, for a string, none that ends within n bytes (EINVAL).
void *memdup_user(const void __user *src, size_t len);
char *strndup_user(const char __user *s, long n);
// Kernel memory that may not be mapped: 0, or -EFAULT where a byte could not be copied.
long probe_kernel_read(void *dst, const void *src, size_t size);
long probe_kernel_write(void *dst, const void *src, size_t size);
}

#define strlen_user(str) strnlen_user(str, ~0UL >> 1)

inline unsigned long __copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return __copy_to_user_ll(to, from, n);
}
// While disabled, a fault on a user address is not handled: the access fails through its
// fix-up, so that code which must not sleep can still try a user copy.
inline void pagefault_disable(void)
{
	current_thread_info()->preempt_count++;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

inline void pagefault_enable(void)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	current_thread_info()->preempt_count--;
}

inline unsigned long __copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return __copy_from_user_ll(to, from, n);
}
inline unsigned long __copy_to_user_inatomic(void __user *to, const void *from, unsigned long n)
{
	return __copy_to_user_ll(to, from, n);
}
inline unsigned long __copy_from_user_inatomic(void *to, const void __user *from, unsigned long n)
{
	return __copy_from_user_ll_nozero(to, from, n);
}

namespace quorv_uaccess {

template <typename P>
inline unsigned long long value_bits(const P &v)
{
	unsigned long long bits = 0;
	__builtin_memcpy(&bits, &v, sizeof(P));
	return bits;
}

template <typename P>
inline P bits_value(unsigned long long bits)
{
	P v;
	__builtin_memcpy(&v, &bits, sizeof(P));
	return v;
}

// One value from user memory into x: 0, or -EFAULT with x zeroed.
template <typename T, typename Q>
inline int get(T &x, const Q __user *ptr)
{
	using P = std::remove_cv_t<Q>;
	static_assert(sizeof(P) == 1 || sizeof(P) == 2 || sizeof(P) == 4 || sizeof(P) == 8);
	unsigned long long bits = 0;
	int err;
#ifdef QUORV_IMAGE
	if constexpr (sizeof(P) == 8) {
		err = copy_from_user(&bits, ptr, 8) ? -EFAULT : 0;
		if (err)
			bits = 0;
	} else {
		unsigned long val;
		if constexpr (sizeof(P) == 1)
			__asm__ __volatile__("call __get_user_1" : "=a"(err), "=d"(val) : "0"(ptr) : "memory");
		else if constexpr (sizeof(P) == 2)
			__asm__ __volatile__("call __get_user_2" : "=a"(err), "=d"(val) : "0"(ptr) : "memory");
		else
			__asm__ __volatile__("call __get_user_4" : "=a"(err), "=d"(val) : "0"(ptr) : "memory");
		bits = val;
	}
#else
	err = copy_from_user(&bits, ptr, sizeof(P)) ? -EFAULT : 0;
	if (err)
		bits = 0;
#endif
	x = (T)bits_value<P>(bits);
	return err;
}

// One value into user memory: 0 or -EFAULT.
template <typename P>
inline int put(const P &v, P __user *ptr)
{
	static_assert(sizeof(P) == 1 || sizeof(P) == 2 || sizeof(P) == 4 || sizeof(P) == 8);
	unsigned long long bits = value_bits(v);
	int err;
#ifdef QUORV_IMAGE
	if constexpr (sizeof(P) == 8) {
		__asm__ __volatile__("call __put_user_8" : "+A"(bits) : "c"(ptr) : "ebx", "memory");
		err = (int)(unsigned long)bits;
	} else {
		unsigned long val = (unsigned long)bits;
		if constexpr (sizeof(P) == 1)
			__asm__ __volatile__("call __put_user_1" : "=a"(err) : "0"(val), "c"(ptr) : "ebx", "memory");
		else if constexpr (sizeof(P) == 2)
			__asm__ __volatile__("call __put_user_2" : "=a"(err) : "0"(val), "c"(ptr) : "ebx", "memory");
		else
			__asm__ __volatile__("call __put_user_4" : "=a"(err) : "0"(val), "c"(ptr) : "ebx", "memory");
	}
#else
	err = copy_to_user(ptr, &bits, sizeof(P)) ? -EFAULT : 0;
#endif
	return err;
}

}  // namespace quorv_uaccess

// get_user(x, ptr): reads *ptr into x (x = 0 on a fault); 0 or -EFAULT.
// put_user(x, ptr): stores x, converted to *ptr's type, at ptr; 0 or -EFAULT.
#define get_user(x, ptr) quorv_uaccess::get((x), (ptr))
#define put_user(x, ptr) \
	quorv_uaccess::put<__typeof__(*(ptr))>((__typeof__(*(ptr)))(x), (ptr))
// The range is checked here too: one routine, no unchecked window.
#define __get_user(x, ptr) get_user(x, ptr)
#define __put_user(x, ptr) put_user(x, ptr)

// Runs fn with kernel addresses accepted where user addresses are expected.
template <typename Fn> auto with_kernel_limit(Fn fn)
{
	thread_info *ti = current_thread_info();
	unsigned long old = ti->addr_limit;
	ti->addr_limit = KERNEL_ADDR_LIMIT;
	auto r = fn();
	ti->addr_limit = old;
	return r;
}
