// What a socket's buffers take from its limits: buffers owned for sending and reading, option
// memory, send buffers allocated with waiting for room, and received buffers queued.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/filter.h>
#include <quorv/net.h>
#include <quorv/percpu_counter.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/sock_sysctl.h>
#include <quorv/beancounter.h>
#include <quorv/task_state.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>

namespace {
// The load is relaxed: it gives a current count but orders nothing around it, so the limit checks
// built on it are estimates that a parallel charge can overtake.
int atomic_read_int(const atomic_t *a) { return __atomic_load_n(&a->counter, __ATOMIC_RELAXED); }
void atomic_add_int(int v, atomic_t *a) { __atomic_add_fetch(&a->counter, v, __ATOMIC_SEQ_CST); }

// Sleeps until the socket may allocate send memory again, the time runs out or a signal comes.
long sock_wait_for_wmem(sock *sk, long timeo)
{
	DEFINE_WAIT(wait);
	// SOCK_ASYNC_NOSPACE, set by the caller just before, is dropped here because this task now
	// sleeps for the room itself.
	clear_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
	for (;;) {
		if (!timeo || signal_pending(current))
			break;
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		// Joining the wait queue comes before the tests below: if room appears between test and
		// schedule_timeout, the wake-up makes the task runnable again and is not lost.
		prepare_to_wait(sk->sk_sleep, &wait, TASK_INTERRUPTIBLE);
		if (atomic_read_int(&sk->sk_wmem_alloc) < sk->sk_sndbuf)
			break;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			break;
		if (sk->sk_err)
			break;
		timeo = schedule_timeout(timeo);
	}
	finish_wait(sk->sk_sleep, &wait);
	// What is left of the time goes back, so the caller's next wait uses up the remainder and does
	// not start afresh.
	return timeo;
}
}  // namespace

extern "C" {
// Predicts what a buffer of this size costs: data rounded up to 32 bytes plus the shared info,
// raised to a power of two of at least 64, plus the sk_buff. A need of 1500 takes pow from 64 to
// 2048; a need of exactly 2048 also stays at 2048.
unsigned long skb_charge_size_const(unsigned int size)
{
	unsigned long need = ((size + 31) & ~31u) + sizeof(skb_shared_info);
	unsigned long pow = 64;
	while (pow < need)
		pow <<= 1;
	return pow + sizeof(sk_buff);
}

// Goes the other way from skb_charge_size_const: the most data that a charge can pay for. With
// 3000 bytes left after the sk_buff, pow stops at 2048, the largest power of two that fits; the
// shared info then comes off and the rest is rounded down to 32.
unsigned int skb_charge_datalen(unsigned long charge)
{
	const unsigned long overhead = sizeof(sk_buff) + sizeof(skb_shared_info);
	if (charge < 64 + sizeof(sk_buff))
		return 0;
	unsigned long pow = 64;
	while (pow <= (charge - sizeof(sk_buff)) / 2)
		pow <<= 1;
	// This holds when pow is smaller than the shared info, where the unsigned subtraction below
	// would wrap to a huge length.
	if (pow + sizeof(sk_buff) < overhead)
		return 0;
	return (unsigned int)((pow - sizeof(skb_shared_info)) & ~31ul);
}

// Destructor of send buffers. sk_wmem_alloc also keeps the socket in existence: whoever brings it
// to zero frees it. For a truesize of 1000, 999 go first, the callback runs while 1 still pins the
// socket, and then the last 1 goes.
void sock_wfree(sk_buff *skb)
{
	sock *sk = skb->sk;
	unsigned int len = skb->truesize;
	if (!sock_flag(sk, SOCK_USE_WRITE_QUEUE)) {
		// Keep the last unit until the socket was told of the room.
		atomic_add_int(-(int)(len - 1), &sk->sk_wmem_alloc);
		sk->sk_write_space(sk);
		len = 1;
	}
	if (__atomic_sub_fetch(&sk->sk_wmem_alloc.counter, (int)len, __ATOMIC_SEQ_CST) == 0)
		__sk_free(sk);
}

// Undoes skb_set_owner_r, so truesize must still be what was charged there, or both counters
// drift.
void sock_rfree(sk_buff *skb)
{
	sock *sk = skb->sk;
	atomic_add_int(-(int)skb->truesize, &sk->sk_rmem_alloc);
	sk_mem_uncharge(sk, (int)skb->truesize);
}

void skb_set_owner_w(sk_buff *skb, sock *sk)
{
	WARN_ON(skb->destructor);
	// Orphaning runs the previous owner's destructor, so the old charge is returned before the new
	// one is made.
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_wfree;
	atomic_add_int((int)skb->truesize, &sk->sk_wmem_alloc);
}

void skb_set_owner_r(sk_buff *skb, sock *sk)
{
	WARN_ON(skb->destructor);
	// A receive charge just taken for this socket rides on the buffer until it is read:
	// orphaning it here would hand the charge straight back.
	if (skb->sk != sk || skb->destructor)
		skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rfree;
	atomic_add_int((int)skb->truesize, &sk->sk_rmem_alloc);
	sk_mem_charge(sk, (int)skb->truesize);
}

// The limit is tested before the new buffer is counted, so one buffer may carry the total past
// sk_sndbuf; force skips the test.
sk_buff *sock_wmalloc(sock *sk, unsigned long size, int force, gfp_t priority)
{
	if (!force && atomic_read_int(&sk->sk_wmem_alloc) >= sk->sk_sndbuf)
		return nullptr;
	sk_buff *skb = alloc_skb((unsigned int)size, priority);
	if (skb)
		skb_set_owner_w(skb, sk);
	return skb;
}

sk_buff *sock_rmalloc(sock *sk, unsigned long size, int force, gfp_t priority)
{
	if (!force && atomic_read_int(&sk->sk_rmem_alloc) >= sk->sk_rcvbuf)
		return nullptr;
	sk_buff *skb = alloc_skb((unsigned int)size, priority);
	if (skb)
		skb_set_owner_r(skb, sk);
	return skb;
}

void *sock_kmalloc(sock *sk, int size, gfp_t priority)
{
	// The unsigned comparison also refuses a negative size. The sum must stay below the limit:
	// with a limit of 20480 and 20000 in use, 479 passes and 480 fails.
	if ((unsigned int)size > (unsigned int)sysctl_optmem_max ||
	    atomic_read_int(&sk->sk_omem_alloc) + size >= sysctl_optmem_max)
		return nullptr;
	// Counted before kmalloc, which may sleep, so that other callers already see the reservation;
	// a failed allocation takes it back.
	atomic_add_int(size, &sk->sk_omem_alloc);
	void *mem = kmalloc((size_t)size, priority);
	if (!mem)
		atomic_add_int(-size, &sk->sk_omem_alloc);
	return mem;
}

// The size is not stored with the memory, so the caller must pass the one it gave to sock_kmalloc.
void sock_kfree_s(sock *sk, void *mem, int size)
{
	kfree(mem);
	atomic_add_int(-size, &sk->sk_omem_alloc);
}

sk_buff *sock_alloc_send_skb2(sock *sk, unsigned long size, unsigned long min_size, int noblock,
			      int *errcode)
{
	gfp_t gfp_mask = sk->sk_allocation;
	if (gfp_mask & GFP_WAIT)
		gfp_mask |= GFP_REPEAT;
	long timeo = sock_sndtimeo(sk, noblock);
	int err;
	// Each pass tests error and shutdown again, since either may have changed during a sleep, and
	// takes the container's charge anew. Success is the only way out that leaves errcode
	// unwritten.
	for (;;) {
		err = sock_error(sk);
		if (err)
			goto failure;
		err = -EPIPE;
		if (sk->sk_shutdown & SEND_SHUTDOWN)
			goto failure;
		unsigned long charge = skb_charge_size_const((unsigned int)size);
		if (ub_sock_getwres_other(sk, charge)) {
			// Before waiting, a refused large request falls back to min_size. This happens at most
			// once, as size then equals min_size.
			if (size > min_size) {
				size = min_size;
				continue;
			}
			set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
			err = -EAGAIN;
			if (!timeo)
				goto failure;
			if (signal_pending(current))
				goto interrupted;
			timeo = ub_sock_wait_for_space(sk, timeo, charge);
			continue;
		}
		if (atomic_read_int(&sk->sk_wmem_alloc) < sk->sk_sndbuf) {
			sk_buff *skb = alloc_skb((unsigned int)size, gfp_mask);
			if (skb) {
				// Owner first: taking the buffer over orphans it, which returns a charge.
				skb_set_owner_w(skb, sk);
				ub_skb_set_charge(skb, sk, charge, UB_OTHERSOCKBUF);
				return skb;
			}
			ub_sock_retwres_other(sk, charge, skb_charge_size_const(1632));
			err = -ENOBUFS;
			goto failure;
		}
		// The container's charge is returned before sleeping for sk_sndbuf, so that a waiting
		// sender does not hold it.
		ub_sock_retwres_other(sk, charge, skb_charge_size_const(1632));
		set_bit(SOCK_ASYNC_NOSPACE, &sk->sk_socket->flags);
		set_bit(SOCK_NOSPACE, &sk->sk_socket->flags);
		err = -EAGAIN;
		if (!timeo)
			goto failure;
		if (signal_pending(current))
			goto interrupted;
		timeo = sock_wait_for_wmem(sk, timeo);
	}
interrupted:
	err = sock_intr_errno(timeo);
failure:
	*errcode = err;
	return nullptr;
}

sk_buff *sock_alloc_send_skb(sock *sk, unsigned long size, int noblock, int *errcode)
{
	return sock_alloc_send_skb2(sk, size, size, noblock, errcode);
}

// On any error the buffer is not freed or queued, so it stays with the caller.
int sock_queue_rcv_skb(sock *sk, sk_buff *skb)
{
	if (atomic_read_int(&sk->sk_rmem_alloc) + (int)skb->truesize >= sk->sk_rcvbuf)
		return -ENOMEM;
	int err = sk_filter(sk, skb);
	if (err)
		return err;
	if (!sk_rmem_schedule(sk, (int)skb->truesize))
		return -ENOBUFS;
	// The container pays for the buffer until it is read.
	if (sk_has_account(sk) && ub_sockrcvbuf_charge(sk, skb))
		return -ENOBUFS;
	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	// The length is read before queueing: after that a reader may take the buffer and free it.
	int len = (int)skb->len;
	skb_queue_tail(&sk->sk_receive_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk, len);
	return 0;
}
// Books whole quanta first and judges afterwards. 1 means that the booking stands, 0 that both
// counters were put back. sysctl_mem holds three rising marks in quanta: up to [0] pressure ends,
// above [1] it begins, and above [2] only the stream sender's exception below can still succeed.
int __sk_mem_schedule(sock *sk, int size, int kind)
{
	proto *prot = sk->sk_prot;
	int amt = sk_mem_pages(size);
	sk->sk_forward_alloc += amt * SK_MEM_QUANTUM;
	int allocated = __atomic_add_fetch(&prot->memory_allocated->counter, amt, __ATOMIC_SEQ_CST);
	if (allocated <= prot->sysctl_mem[0]) {
		if (prot->memory_pressure && *prot->memory_pressure)
			*prot->memory_pressure = 0;
		return 1;
	}
	if (allocated > prot->sysctl_mem[1] && prot->enter_memory_pressure)
		prot->enter_memory_pressure(sk);
	if (allocated <= prot->sysctl_mem[2]) {
		// Every socket keeps a minimum, whatever the pressure.
		if (kind == SK_MEM_RECV) {
			if (atomic_read_int(&sk->sk_rmem_alloc) < prot->sysctl_rmem[0])
				return 1;
		} else {
			int used = sk->sk_type == SOCK_STREAM ? sk->sk_wmem_queued
							       : atomic_read_int(&sk->sk_wmem_alloc);
			if (used < prot->sysctl_wmem[0])
				return 1;
		}
		if (prot->memory_pressure) {
			if (!*prot->memory_pressure)
				return 1;
			s64 sockets = prot->sockets_allocated ? percpu_counter_read_positive(prot->sockets_allocated) : 1;
			// Treats this socket's use as typical: with 100 sockets and 3 pages here, the request
			// passes if 300 is below the top mark.
			int pages = sk_mem_pages(atomic_read_int(&sk->sk_rmem_alloc) + sk->sk_wmem_queued +
						 sk->sk_forward_alloc);
			if (sockets * pages < prot->sysctl_mem[2])
				return 1;
		}
	}
	if (kind == SK_MEM_SEND && sk->sk_type == SOCK_STREAM) {
		// A stream sender under pressure gets a smaller buffer, and what it already queued.
		if (!(sk->sk_userlocks & SOCK_SNDBUF_LOCK)) {
			// With 40000 bytes queued and a sk_sndbuf of 65536, the limit drops to 20000. The
			// queue then exceeds it, so this request is granted and the smaller limit holds back
			// later sends.
			int half = sk->sk_wmem_queued / 2;
			sk->sk_sndbuf = sk->sk_sndbuf < half ? sk->sk_sndbuf : half;
			if (sk->sk_sndbuf < SOCK_MIN_SNDBUF)
				sk->sk_sndbuf = SOCK_MIN_SNDBUF;
		}
		if (sk->sk_wmem_queued + size >= sk->sk_sndbuf)
			return 1;
	}
	sk->sk_forward_alloc -= amt * SK_MEM_QUANTUM;
	__atomic_sub_fetch(&prot->memory_allocated->counter, amt, __ATOMIC_SEQ_CST);
	return 0;
}

void __sk_mem_reclaim(sock *sk)
{
	proto *prot = sk->sk_prot;
	// Only whole quanta go back. With a quantum of 4096, 10000 spare bytes return 2 and keep 1808;
	// the mask below needs a power of two.
	int pages = sk->sk_forward_alloc / SK_MEM_QUANTUM;
	__atomic_sub_fetch(&prot->memory_allocated->counter, pages, __ATOMIC_SEQ_CST);
	sk->sk_forward_alloc &= SK_MEM_QUANTUM - 1;
	if (prot->memory_pressure && *prot->memory_pressure &&
	    atomic_read_int(prot->memory_allocated) < prot->sysctl_mem[0])
		*prot->memory_pressure = 0;
}
}
