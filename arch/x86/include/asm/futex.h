// Atomic operations on a user lock word for the futex code. A fault resumes through the
// exception table and reports -EFAULT; the caller holds bucket locks and has page faults
// disabled, so nothing here sleeps.
#pragma once

#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/futex.h>
#include <quorv/types.h>
#include <quorv/uaccess.h>

namespace quorv_futex_arch {
// The lock-prefixed exchange or add (ops 0 and 1), or a compare-and-exchange loop (2..4):
// the old value in *oldval; 0 or -EFAULT.
inline int atomic_op(int op, u32 __user *uaddr, u32 oparg, u32 *oldval)
{
#ifdef QUORV_IMAGE
	u32 old, tmp;
	switch (op) {
	case FUTEX_OP_SET:
		old = oparg;
		__asm__ goto("1:\txchgl %0, %1\n" _ASM_EXTABLE(1b, %l[fault])
			     : "+r"(old), "+m"(*uaddr) : : "memory" : fault);
		break;
	case FUTEX_OP_ADD:
		old = oparg;
		__asm__ goto("1:\tlock; xaddl %0, %1\n" _ASM_EXTABLE(1b, %l[fault])
			     : "+r"(old), "+m"(*uaddr) : : "memory" : fault);
		break;
	default:
		__asm__ goto("1:\tmovl %1, %0\n" _ASM_EXTABLE(1b, %l[fault]) : "=r"(old) : "m"(*uaddr) : "memory" : fault);
		for (;;) {
			tmp = op == FUTEX_OP_OR ? (old | oparg) : op == FUTEX_OP_ANDN ? (old & ~oparg) : (old ^ oparg);
			u32 prev = old;
			__asm__ goto("2:\tlock; cmpxchgl %2, %1\n" _ASM_EXTABLE(2b, %l[fault])
				     : "+a"(prev), "+m"(*uaddr) : "r"(tmp) : "memory", "cc" : fault);
			if (prev == old)
				break;
			old = prev;
		}
		break;
	}
	*oldval = old;
	return 0;
fault:
	return -EFAULT;
#else
	// The host build's user memory is ordinary memory inside the accepted range.
	u32 *p = (u32 *)uaddr;
	switch (op) {
	case FUTEX_OP_SET:
		*oldval = __atomic_exchange_n(p, oparg, __ATOMIC_SEQ_CST);
		break;
	case FUTEX_OP_ADD:
		*oldval = __atomic_fetch_add(p, oparg, __ATOMIC_SEQ_CST);
		break;
	case FUTEX_OP_OR:
		*oldval = __atomic_fetch_or(p, oparg, __ATOMIC_SEQ_CST);
		break;
	case FUTEX_OP_ANDN:
		*oldval = __atomic_fetch_and(p, ~oparg, __ATOMIC_SEQ_CST);
		break;
	default:
		*oldval = __atomic_fetch_xor(p, oparg, __ATOMIC_SEQ_CST);
		break;
	}
	return 0;
#endif
}
}  // namespace quorv_futex_arch

// Applies the operation of a FUTEX_WAKE_OP encoding to *uaddr and compares the old value:
// 1 or 0 for the comparison, -ENOSYS for an unknown operation (the word untouched) or an
// unknown comparison (the operation applied), -EFAULT on a fault.
inline int futex_atomic_op_inuser(int encoded_op, u32 __user *uaddr)
{
	int op = (encoded_op >> 28) & 7;
	int cmp = (encoded_op >> 24) & 15;
	int oparg = (encoded_op << 8) >> 20;
	int cmparg = (encoded_op << 20) >> 20;
	if (encoded_op & (FUTEX_OP_OPARG_SHIFT << 28))
		oparg = (int)(1u << (oparg & 31));

	if (!access_ok(VERIFY_WRITE, uaddr, sizeof(u32)))
		return -EFAULT;
	if (op > FUTEX_OP_XOR)
		return -ENOSYS;

	u32 old;
	if (quorv_futex_arch::atomic_op(op, uaddr, (u32)oparg, &old))
		return -EFAULT;
	int oldval = (int)old;
	switch (cmp) {
	case FUTEX_OP_CMP_EQ:
		return oldval == cmparg;
	case FUTEX_OP_CMP_NE:
		return oldval != cmparg;
	case FUTEX_OP_CMP_LT:
		return oldval < cmparg;
	case FUTEX_OP_CMP_GE:
		return oldval >= cmparg;
	case FUTEX_OP_CMP_LE:
		return oldval <= cmparg;
	case FUTEX_OP_CMP_GT:
		return oldval > cmparg;
	default:
		return -ENOSYS;
	}
}

// Compare-and-exchange on a user word: *curval = the value found; 0 or -EFAULT.
inline int futex_atomic_cmpxchg_inatomic(u32 *curval, u32 __user *uaddr, u32 oldval, u32 newval)
{
	if (!access_ok(VERIFY_WRITE, uaddr, sizeof(u32)))
		return -EFAULT;
#ifdef QUORV_IMAGE
	u32 prev = oldval;
	__asm__ goto("1:\tlock; cmpxchgl %2, %1\n" _ASM_EXTABLE(1b, %l[fault])
		     : "+a"(prev), "+m"(*uaddr) : "r"(newval) : "memory", "cc" : fault);
	*curval = prev;
	return 0;
fault:
	return -EFAULT;
#else
	u32 prev = oldval;
	__atomic_compare_exchange_n((u32 *)uaddr, &prev, newval, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	*curval = prev;
	return 0;
#endif
}
