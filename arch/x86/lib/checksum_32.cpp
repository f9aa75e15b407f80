// The Internet checksum over memory, plain and while copying. Words are summed as they lie
// from the start of the buffer (unaligned loads are cheap on x86), so the start address does
// not change the result and no byte rotation is needed.
#include <asm/checksum.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/string.h>

namespace {

inline u32 load32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

// The last len & 3 bytes in their places within a 32-bit word.
inline u32 tail_word(const u8 *p, int n)
{
	u32 v = 0;
	for (int i = 0; i < n; i++)
		v |= (u32)p[i] << (8 * i);
	return v;
}

// End-around carry: a 64-bit accumulator folded back to 32 bits.
inline u32 fold64(u64 acc)
{
	u32 s = (u32)acc;
	u32 hi = (u32)(acc >> 32);
	while (hi) {
		u64 t = (u64)s + hi;
		s = (u32)t;
		hi = (u32)(t >> 32);
	}
	return s;
}

}

extern "C" {

__wsum csum_partial(const void *buff, int len, __wsum sum)
{
	const u8 *p = (const u8 *)buff;
	u64 a0 = 0, a1 = 0, a2 = 0, a3 = 0;
	if (len <= 0)
		return sum;
	for (; len >= 16; len -= 16, p += 16) {
		a0 += load32(p);
		a1 += load32(p + 4);
		a2 += load32(p + 8);
		a3 += load32(p + 12);
	}
	for (; len >= 4; len -= 4, p += 4)
		a0 += load32(p);
	a0 += tail_word(p, len);
	return csum_add32(fold64(a0 + a1 + a2 + a3), sum);
}

// Each load from src and store to dst is one instruction with an exception-table entry, so
// a bad address ends the copy at that word with the error recorded instead of an oops.
__wsum csum_partial_copy_generic(const void *src, void *dst, int len, __wsum sum,
				 int *src_err_ptr, int *dst_err_ptr)
{
	const u8 *s = (const u8 *)src;
	u8 *d = (u8 *)dst;
	u64 acc = 0;
	int left = len > 0 ? len : 0;
	u32 v;

	for (; left >= 4; left -= 4, s += 4, d += 4) {
		__asm__ goto("1:\tmovl (%[s]), %[v]\n" _ASM_EXTABLE(1b, %l[src_fault])
			     : [v] "=r"(v) : [s] "r"(s) : "memory" : src_fault);
		__asm__ goto("1:\tmovl %[v], (%[d])\n" _ASM_EXTABLE(1b, %l[dst_fault])
			     : : [v] "r"(v), [d] "r"(d) : "memory" : dst_fault);
		acc += v;
	}
	for (int i = 0; i < left; i++) {
		u8 b;
		__asm__ goto("1:\tmovb (%[s]), %[b]\n" _ASM_EXTABLE(1b, %l[src_fault])
			     : [b] "=q"(b) : [s] "r"(s + i) : "memory" : src_fault);
		__asm__ goto("1:\tmovb %[b], (%[d])\n" _ASM_EXTABLE(1b, %l[dst_fault])
			     : : [b] "q"(b), [d] "r"(d + i) : "memory" : dst_fault);
		acc += (u32)b << (8 * i);
	}
	return csum_add32(fold64(acc), sum);

src_fault:
	if (src_err_ptr)
		*src_err_ptr = -EFAULT;
	if (len > 0)
		memset(dst, 0, len);
	return csum_add32(fold64(acc), sum);
dst_fault:
	if (dst_err_ptr)
		*dst_err_ptr = -EFAULT;
	return csum_add32(fold64(acc), sum);
}
}
