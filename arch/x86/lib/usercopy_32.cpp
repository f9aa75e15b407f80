// Copies between kernel and user memory, user strings and clearing. Every user load and store
// has an exception-table entry: a fault resumes at the routine's fix-up, which works out from
// the loop registers how many bytes were not done, so callers get a count instead of an oops.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/extable.h>
#include <quorv/hardirq.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/uaccess.h>

#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>

namespace {

unsigned long addr_limit() { return current_thread_info()->addr_limit; }

// The voluntary reschedule point before the first user access. Never where the caller may
// not sleep: with page faults disabled, in interrupt context or with interrupts off.
void user_access_resched()
{
	// The flag first: almost every copy finds it clear and makes no call.
	if (test_bit(THR_NEED_RESCHED, &current_thread_info()->flags) && !preempt_count() && !irqs_disabled())
		_cond_resched();
}

// [addr, addr + size) does not wrap and ends at or below the limit.
bool range_ok(const void __user *addr, unsigned long size)
{
	unsigned long start = (unsigned long)addr;
	unsigned long end = start + size;
	return end >= start && end <= addr_limit();
}

// One 64-byte block as sixteen dword loads and stores; every access may fault. STORE is the
// store instruction: a plain move, or a non-temporal one that bypasses the cache.
#define COPY_BLOCK_64(STORE)                                                     \
	".irp off, 0, 8, 16, 24, 32, 40, 48, 56\n"                             \
	"71:	movl \\off(%%esi), %%eax\n"                                  \
	"72:	movl 4+\\off(%%esi), %%edx\n"                                \
	"73:	" STORE " %%eax, \\off(%%edi)\n"                            \
	"74:	" STORE " %%edx, 4+\\off(%%edi)\n"                          \
	_ASM_EXTABLE(71b, 90f) _ASM_EXTABLE(72b, 90f)                           \
	_ASM_EXTABLE(73b, 90f) _ASM_EXTABLE(74b, 90f)                           \
	".endr\n"

// 64-byte blocks, the source touched ahead to start its cache-line loads, then dwords and
// bytes. A fault inside a block counts the whole block as not copied. FENCE orders
// non-temporal stores before the routine returns.
#define COPY_UNROLLED(STORE, FENCE)                                              \
	"1:	cmpl $63, %[n]\n"                                               \
	"	jbe 20f\n"                                                      \
	"75:	movl 32(%%esi), %%eax\n"                                       \
	"	cmpl $67, %[n]\n"                                               \
	"	jbe 2f\n"                                                       \
	"76:	movl 64(%%esi), %%eax\n"                                       \
	"2:\n" COPY_BLOCK_64(STORE)                                              \
	"	addl $64, %%esi\n"                                              \
	"	addl $64, %%edi\n"                                              \
	"	subl $64, %[n]\n"                                               \
	"	jmp 1b\n"                                                       \
	"20:	movl %[n], %%eax\n"                                            \
	"	shrl $2, %[n]\n"                                                \
	"	andl $3, %%eax\n"                                               \
	"30:	rep movsl\n"                                                   \
	"	movl %%eax, %[n]\n"                                             \
	"40:	rep movsb\n"                                                   \
	"90:	" FENCE "\n"                                                   \
	".pushsection .text.fixup, \"ax\"\n"                                   \
	"31:	leal (%%eax, %[n], 4), %[n]\n"                                 \
	"	jmp 90b\n"                                                      \
	".popsection\n" _ASM_EXTABLE(75b, 90b) _ASM_EXTABLE(76b, 90b)            \
	_ASM_EXTABLE(30b, 31b) _ASM_EXTABLE(40b, 90b)

// The copy for large blocks whose ends disagree in the low address bits, where string moves
// are slow: the bytes not copied.
unsigned long copy_user_unrolled(void *to, const void *from, unsigned long n)
{
	void *d = to;
	const void *s = from;
	__asm__ __volatile__(COPY_UNROLLED("movl", "")
			     : [n] "+c"(n), "+D"(d), "+S"(s)
			     :
			     : "eax", "edx", "memory", "cc");
	return n;
}

// The same with non-temporal stores, for large reads of user data that will not be read
// again soon (needs SSE2).
unsigned long copy_user_nocache(void *to, const void *from, unsigned long n)
{
	void *d = to;
	const void *s = from;
	__asm__ __volatile__(COPY_UNROLLED("movnti", "sfence")
			     : [n] "+c"(n), "+D"(d), "+S"(s)
			     :
			     : "eax", "edx", "memory", "cc");
	return n;
}

// Bytes, then dwords from an 8-byte-aligned destination, then the tail: the bytes not copied.
// Each string move leaves its progress in ECX/ESI/EDI when it faults, from which the fix-ups
// add the phases still to come.
unsigned long copy_user_simple(void *to, const void *from, unsigned long n)
{
	unsigned long rest = n;
	unsigned long cnt = n;
	void *d = to;
	const void *s = from;
	__asm__ __volatile__("	cmpl $7, %[cnt]\n"
			     "	jbe 1f\n"
			     "	movl %[d], %[cnt]\n"
			     "	negl %[cnt]\n"
			     "	andl $7, %[cnt]\n"
			     "	subl %[cnt], %[rest]\n"
			     "4:	rep movsb\n"
			     "	movl %[rest], %[cnt]\n"
			     "	shrl $2, %[cnt]\n"
			     "	andl $3, %[rest]\n"
			     "0:	rep movsl\n"
			     "	movl %[rest], %[cnt]\n"
			     "1:	rep movsb\n"
			     "2:\n"
			     ".pushsection .text.fixup, \"ax\"\n"
			     "5:	addl %[rest], %[cnt]\n"
			     "	jmp 2b\n"
			     "3:	leal (%[rest], %[cnt], 4), %[cnt]\n"
			     "	jmp 2b\n"
			     ".popsection\n" _ASM_EXTABLE(4b, 5b) _ASM_EXTABLE(0b, 3b) _ASM_EXTABLE(1b, 2b)
			     : [cnt] "+c"(cnt), [d] "+D"(d), "+S"(s), [rest] "+r"(rest)
			     :
			     : "memory", "cc");
	return cnt;
}

// String moves are slow when source and destination disagree in the bits movsl_mask names.
unsigned long copy_user(void *to, const void *from, unsigned long n)
{
	if (n >= 64 && (((unsigned long)to ^ (unsigned long)from) & movsl_mask.mask))
		return copy_user_unrolled(to, from, n);
	return copy_user_simple(to, from, n);
}

// Non-temporal stores pay off only for more than a block and need SSE2.
unsigned long copy_user_bypassing_cache(void *to, const void *from, unsigned long n)
{
	if (n > 64 && cpu_has_xmm2)
		return copy_user_nocache(to, from, n);
	return copy_user_simple(to, from, n);
}

// Dwords then bytes of zeros: the bytes not cleared.
unsigned long zero_user(void *to, unsigned long n)
{
	unsigned long rest = n & 3;
	unsigned long cnt = n >> 2;
	void *d = to;
	__asm__ __volatile__("0:	rep stosl\n"
			     "	movl %[rest], %[cnt]\n"
			     "1:	rep stosb\n"
			     "2:\n"
			     ".pushsection .text.fixup, \"ax\"\n"
			     "3:	leal (%[rest], %[cnt], 4), %[cnt]\n"
			     "	jmp 2b\n"
			     ".popsection\n" _ASM_EXTABLE(0b, 3b) _ASM_EXTABLE(1b, 2b)
			     : [cnt] "+c"(cnt), "+D"(d)
			     : [rest] "r"(rest), "a"(0)
			     : "memory", "cc");
	return cnt;
}

// One user byte into *out: 0, or -EFAULT on a fault.
int load_user_byte(const char __user *p, char *out)
{
	int err = 0;
	char c;
	__asm__ __volatile__("1:	movb (%[p]), %[c]\n"
			     "2:\n"
			     ".pushsection .text.fixup, \"ax\"\n"
			     "3:	movl %[efault], %[err]\n"
			     "	xorb %[c], %[c]\n"
			     "	jmp 2b\n"
			     ".popsection\n" _ASM_EXTABLE(1b, 3b)
			     : [err] "+r"(err), [c] "=q"(c)
			     : [p] "r"(p), [efault] "i"(-EFAULT));
	*out = c;
	return err;
}

// Scans at most count bytes, each checked against the limit; copies them to dst when it is
// not null. The bytes scanned including the NUL, count + 1 without one, or -EFAULT.
long scan_user_string(char *dst, const char __user *src, long count)
{
	unsigned long limit = addr_limit();
	for (long i = 0; i < count; i++) {
		unsigned long a = (unsigned long)src + (unsigned long)i;
		if (a < (unsigned long)src || a >= limit)
			return -EFAULT;
		char c;
		if (load_user_byte(src + i, &c))
			return -EFAULT;
		if (dst)
			dst[i] = c;
		if (!c)
			return i + 1;
	}
	return count + 1;
}

}  // namespace

extern "C" {

struct movsl_mask movsl_mask;

int access_ok(int, const void __user *addr, unsigned long size) { return range_ok(addr, size); }

unsigned long __copy_to_user_ll(void __user *to, const void *from, unsigned long n)
{
	return copy_user(to, from, n);
}

unsigned long __copy_from_user_ll_nozero(void *to, const void __user *from, unsigned long n)
{
	return copy_user(to, from, n);
}

unsigned long __copy_from_user_ll(void *to, const void __user *from, unsigned long n)
{
	unsigned long left = copy_user(to, from, n);
	if (left)  // no stale kernel bytes behind a short copy
		memset((char *)to + (n - left), 0, left);
	return left;
}

unsigned long __copy_from_user_ll_nocache(void *to, const void __user *from, unsigned long n)
{
	unsigned long left = copy_user_bypassing_cache(to, from, n);
	if (left)
		memset((char *)to + (n - left), 0, left);
	return left;
}

unsigned long __copy_from_user_ll_nocache_nozero(void *to, const void __user *from, unsigned long n)
{
	return copy_user_bypassing_cache(to, from, n);
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	user_access_resched();
	if (!range_ok(to, n))
		return n;
	return __copy_to_user_ll(to, from, n);
}
EXPORT_SYMBOL(copy_to_user);

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	user_access_resched();
	if (!range_ok(from, n)) {
		memset(to, 0, n);
		return n;
	}
	return __copy_from_user_ll(to, from, n);
}
EXPORT_SYMBOL(copy_from_user);

long __strncpy_from_user(char *dst, const char __user *src, long count)
{
	user_access_resched();
	if (count <= 0)
		return 0;
	long r = scan_user_string(dst, src, count);
	if (r < 0)
		return r;
	return r > count ? count : r - 1;
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	user_access_resched();
	if (!range_ok(src, 1))
		return -EFAULT;
	return __strncpy_from_user(dst, src, count);
}

long strnlen_user(const char __user *s, long n)
{
	user_access_resched();
	if ((unsigned long)s >= addr_limit())
		return 0;
	long r = scan_user_string(nullptr, s, n < 0 ? 0 : n);
	return r < 0 ? 0 : r;
}

unsigned long __clear_user(void __user *to, unsigned long n) { return zero_user(to, n); }

unsigned long clear_user(void __user *to, unsigned long n)
{
	user_access_resched();
	if (!range_ok(to, n))
		return n;
	return __clear_user(to, n);
}

}
