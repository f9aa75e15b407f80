// The socket packet filter: the checker that admits a program, the interpreter that runs it on
// a packet, and attaching, sharing and detaching programs. Readers on the receive paths run
// with bottom halves off; a replaced program is freed after a bottom-half grace period.
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/filter.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/netdevice.h>
#include <quorv/nlattr.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/uaccess.h>

#include <stdint.h>

namespace {
// The admitted opcodes: class in the low 3 bits, then size and mode for loads, operation and
// operand source for arithmetic and jumps, the result source for returns.
enum : u16 {
	LD_IMM = 0x00, LDX_IMM = 0x01, ST = 0x02, STX = 0x03, ADD_K = 0x04, JA = 0x05, RET_K = 0x06,
	TAX = 0x07, ADD_X = 0x0c, SUB_K = 0x14, JEQ_K = 0x15, RET_A = 0x16, SUB_X = 0x1c, JEQ_X = 0x1d,
	LD_W_ABS = 0x20, MUL_K = 0x24, JGT_K = 0x25, LD_H_ABS = 0x28, MUL_X = 0x2c, JGT_X = 0x2d,
	LD_B_ABS = 0x30, DIV_K = 0x34, JGE_K = 0x35, DIV_X = 0x3c, JGE_X = 0x3d, LD_W_IND = 0x40,
	OR_K = 0x44, JSET_K = 0x45, LD_H_IND = 0x48, OR_X = 0x4c, JSET_X = 0x4d, LD_B_IND = 0x50,
	AND_K = 0x54, AND_X = 0x5c, LD_MEM = 0x60, LDX_MEM = 0x61, LSH_K = 0x64, LSH_X = 0x6c,
	RSH_K = 0x74, RSH_X = 0x7c, LD_LEN = 0x80, LDX_LEN = 0x81, NEG = 0x84, TXA = 0x87,
	LDX_MSH = 0xb1,
};

// Offsets past FILTER_ANCILLARY_OFF of the values no packet byte holds.
enum {
	ANC_PROTOCOL = 0,
	ANC_PKTTYPE = 4,
	ANC_IFINDEX = 8,
	ANC_NLATTR = 12,
	ANC_NLATTR_NEST = 16,
};

bool is_conditional_jump(u16 code)
{
	switch (code) {
	case JEQ_K: case JEQ_X: case JGT_K: case JGT_X: case JGE_K: case JGE_X: case JSET_K: case JSET_X:
		return true;
	default:
		return false;
	}
}

bool is_admitted(u16 code)
{
	switch (code) {
	case LD_IMM: case LDX_IMM: case ST: case STX: case LD_MEM: case LDX_MEM: case LD_W_ABS:
	case LD_H_ABS: case LD_B_ABS: case LD_W_IND: case LD_H_IND: case LD_B_IND: case LD_LEN:
	case LDX_LEN: case LDX_MSH: case TAX: case TXA: case RET_K: case RET_A: case ADD_K: case ADD_X:
	case SUB_K: case SUB_X: case MUL_K: case MUL_X: case DIV_K: case DIV_X: case OR_K: case OR_X:
	case AND_K: case AND_X: case LSH_K: case LSH_X: case RSH_K: case RSH_X: case NEG: case JA:
		return true;
	default:
		return is_conditional_jump(code);
	}
}

// The bytes at a header offset relative to the buffer's head, all of them up to its tail.
const u8 *header_bytes(const sk_buff *skb, const u8 *header, int offset, unsigned int size)
{
	if (!header)
		return nullptr;
	long from_head = (long)((uintptr_t)header - (uintptr_t)skb->head) + offset;
	long room = (long)((uintptr_t)skb_tail_pointer(skb) - (uintptr_t)skb->head);
	if (from_head < 0 || from_head + (long)size > room)
		return nullptr;
	return skb->head + from_head;
}

// Where the size bytes at offset k are: in place, copied into buf, or nowhere.
const u8 *load_pointer(const sk_buff *skb, int k, unsigned int size, u8 *buf)
{
	if (k >= 0) {
		unsigned int end = (unsigned int)k + size;
		if (end <= skb_headlen(skb))
			return skb->data + k;
		if (end > skb->len || skb_copy_bits(skb, k, buf, (int)size) < 0)
			return nullptr;
		return buf;
	}
	if (k >= FILTER_ANCILLARY_OFF)
		return nullptr;
	if (k >= FILTER_NET_OFF)
		return header_bytes(skb, skb->network_header, k - FILTER_NET_OFF, size);
	if (k >= FILTER_LINK_OFF)
		return header_bytes(skb, skb->mac_header, k - FILTER_LINK_OFF, size);
	return nullptr;
}

// The offset of the first attribute of type x in the stream from offset a to the end, or 0.
bool find_attribute(const sk_buff *skb, u32 *a, u32 x)
{
	if (skb_is_nonlinear(skb))
		return false;
	if (skb->len >= sizeof(nlattr) && *a > skb->len - sizeof(nlattr))
		return false;
	const nlattr *found = nullptr;
	if (*a < skb->len)
		found = nla_find((nlattr *)(skb->data + *a), (int)(skb->len - *a), (int)x);
	*a = found ? (u32)((const u8 *)found - skb->data) : 0;
	return true;
}

// The same inside the attribute at offset a, which must lie whole within the packet.
bool find_nested_attribute(const sk_buff *skb, u32 *a, u32 x)
{
	if (skb_is_nonlinear(skb) || skb->len < sizeof(nlattr) || *a > skb->len - sizeof(nlattr))
		return false;
	auto *outer = (nlattr *)(skb->data + *a);
	if (outer->nla_len > skb->len - *a)
		return false;
	const nlattr *found = nla_find((nlattr *)nla_data(outer), nla_len(outer), (int)x);
	*a = found ? (u32)((const u8 *)found - skb->data) : 0;
	return true;
}

// The value of an ancillary offset into a; false makes the program return 0.
bool load_ancillary(const sk_buff *skb, int k, u32 *a, u32 x)
{
	if (k < FILTER_ANCILLARY_OFF || k >= 0)
		return false;
	switch (k - FILTER_ANCILLARY_OFF) {
	case ANC_PROTOCOL:
		*a = ntohs(skb->protocol);
		return true;
	case ANC_PKTTYPE:
		*a = skb->pkt_type;
		return true;
	case ANC_IFINDEX:
		// Local packets carry no device.
		if (!skb->dev)
			return false;
		*a = (u32)skb->dev->ifindex;
		return true;
	case ANC_NLATTR:
		return find_attribute(skb, a, x);
	case ANC_NLATTR_NEST:
		return find_nested_attribute(skb, a, x);
	default:
		return false;
	}
}

// A load of size bytes at k, big-endian, or the ancillary value when no packet byte is there.
bool load(const sk_buff *skb, int k, unsigned int size, u32 *a, u32 x)
{
	u8 buf[4];
	const u8 *p = load_pointer(skb, k, size, buf);
	if (!p)
		return load_ancillary(skb, k, a, x);
	u32 v = 0;
	for (unsigned int i = 0; i < size; i++)
		v = v << 8 | p[i];
	*a = v;
	return true;
}

void sk_filter_rcu_release(rcu_head *rcu)
{
	kfree(container_of(rcu, struct sk_filter, rcu));
}

void sk_filter_release(struct sk_filter *fp)
{
	if (__atomic_sub_fetch(&fp->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		call_rcu_bh(&fp->rcu, sk_filter_rcu_release);
}
}  // namespace

extern "C" {
int sk_chk_filter(sock_filter *filter, int flen)
{
	if (flen <= 0 || flen > FILTER_MAX_INSNS)
		return -EINVAL;
	for (int pc = 0; pc < flen; pc++) {
		const sock_filter *f = &filter[pc];
		if (!is_admitted(f->code))
			return -EINVAL;
		switch (f->code) {
		case DIV_K:
			if (f->k == 0)
				return -EINVAL;
			break;
		case ST: case STX: case LD_MEM: case LDX_MEM:
			if (f->k >= FILTER_MEM_WORDS)
				return -EINVAL;
			break;
		case JA:
			if (f->k >= (u32)(flen - pc - 1))
				return -EINVAL;
			break;
		default:
			if (is_conditional_jump(f->code) && (pc + f->jt + 1 >= flen || pc + f->jf + 1 >= flen))
				return -EINVAL;
			break;
		}
	}
	u16 last = filter[flen - 1].code;
	return last == RET_K || last == RET_A ? 0 : -EINVAL;
}

unsigned int sk_run_filter(sk_buff *skb, sock_filter *filter, int flen)
{
	u32 A = 0, X = 0;
	u32 mem[FILTER_MEM_WORDS];
	u32 memvalid = 0;
	for (int pc = 0; pc < flen; pc++) {
		const sock_filter *f = &filter[pc];
		u32 k = f->k;
		switch (f->code) {
		case ADD_X: A += X; break;
		case ADD_K: A += k; break;
		case SUB_X: A -= X; break;
		case SUB_K: A -= k; break;
		case MUL_X: A *= X; break;
		case MUL_K: A *= k; break;
		case DIV_X:
			if (X == 0)
				return 0;
			A /= X;
			break;
		case DIV_K: A /= k; break;
		case AND_X: A &= X; break;
		case AND_K: A &= k; break;
		case OR_X: A |= X; break;
		case OR_K: A |= k; break;
		case LSH_X: A <<= X & 31; break;
		case LSH_K: A <<= k & 31; break;
		case RSH_X: A >>= X & 31; break;
		case RSH_K: A >>= k & 31; break;
		case NEG: A = 0u - A; break;
		case JA: pc += (int)k; break;
		case JGT_K: pc += A > k ? f->jt : f->jf; break;
		case JGE_K: pc += A >= k ? f->jt : f->jf; break;
		case JEQ_K: pc += A == k ? f->jt : f->jf; break;
		case JSET_K: pc += (A & k) ? f->jt : f->jf; break;
		case JGT_X: pc += A > X ? f->jt : f->jf; break;
		case JGE_X: pc += A >= X ? f->jt : f->jf; break;
		case JEQ_X: pc += A == X ? f->jt : f->jf; break;
		case JSET_X: pc += (A & X) ? f->jt : f->jf; break;
		case LD_W_ABS: case LD_H_ABS: case LD_B_ABS: case LD_W_IND: case LD_H_IND: case LD_B_IND: {
			unsigned int size = (f->code & 0x18) == 0x00 ? 4 : (f->code & 0x18) == 0x08 ? 2 : 1;
			int at = (int)(f->code & 0x40 ? X + k : k);
			if (!load(skb, at, size, &A, X))
				return 0;
			break;
		}
		case LD_LEN: A = skb->len; break;
		case LDX_LEN: X = skb->len; break;
		case LDX_MSH: {
			u8 byte;
			const u8 *p = load_pointer(skb, (int)k, 1, &byte);
			if (!p)
				return 0;
			X = (u32)(*p & 0x0f) << 2;
			break;
		}
		case LD_IMM: A = k; break;
		case LDX_IMM: X = k; break;
		case LD_MEM: A = (memvalid & (1u << k)) ? mem[k] : 0; break;
		case LDX_MEM: X = (memvalid & (1u << k)) ? mem[k] : 0; break;
		case ST:
			memvalid |= 1u << k;
			mem[k] = A;
			break;
		case STX:
			memvalid |= 1u << k;
			mem[k] = X;
			break;
		case TAX: X = A; break;
		case TXA: A = X; break;
		case RET_K: return k;
		case RET_A: return A;
		default:
			WARN_ON(1);
			return 0;
		}
	}
	return 0;
}

void sk_filter_charge(sock *sk, struct sk_filter *fp)
{
	__atomic_add_fetch(&fp->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	__atomic_add_fetch(&sk->sk_omem_alloc.counter, (int)sk_filter_len(fp), __ATOMIC_SEQ_CST);
}

void sk_filter_uncharge(sock *sk, struct sk_filter *fp)
{
	__atomic_sub_fetch(&sk->sk_omem_alloc.counter, (int)sk_filter_len(fp), __ATOMIC_SEQ_CST);
	sk_filter_release(fp);
}

int sk_attach_filter(sock_fprog *fprog, sock *sk)
{
	if (!fprog->filter)
		return -EINVAL;
	// A length the checker refuses is refused before its copy is charged.
	if (fprog->len == 0 || fprog->len > FILTER_MAX_INSNS)
		return -EINVAL;
	unsigned int fsize = fprog->len * (unsigned int)sizeof(sock_filter);
	int total = (int)(fsize + sizeof(struct sk_filter));
	auto *fp = (struct sk_filter *)sock_kmalloc(sk, total, GFP_KERNEL | GFP_UBC);
	if (!fp)
		return -ENOMEM;
	if (copy_from_user(fp->insns, fprog->filter, fsize)) {
		sock_kfree_s(sk, fp, total);
		return -EFAULT;
	}
	fp->refcnt.counter = 1;
	fp->len = fprog->len;
	int err = sk_chk_filter(fp->insns, (int)fp->len);
	if (err) {
		sock_kfree_s(sk, fp, total);
		return err;
	}
	local_bh_disable();
	struct sk_filter *old = rcu_dereference(sk->sk_filter);
	rcu_assign_pointer(sk->sk_filter, fp);
	local_bh_enable();
	if (old)
		sk_filter_uncharge(sk, old);
	return 0;
}

int sk_detach_filter(sock *sk)
{
	int ret = -ENOENT;
	local_bh_disable();
	struct sk_filter *filter = rcu_dereference(sk->sk_filter);
	if (filter) {
		rcu_assign_pointer(sk->sk_filter, nullptr);
		sk_filter_uncharge(sk, filter);
		ret = 0;
	}
	local_bh_enable();
	return ret;
}

int sk_filter(sock *sk, sk_buff *skb)
{
	int err = 0;
	local_bh_disable();
	struct sk_filter *filter = rcu_dereference(sk->sk_filter);
	if (filter) {
		unsigned int keep = sk_run_filter(skb, filter->insns, (int)filter->len);
		if (!keep)
			err = -EPERM;
		else if (keep < skb->len)
			err = pskb_trim(skb, keep);
	}
	local_bh_enable();
	return err;
}
}
