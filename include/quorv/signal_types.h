// The signal records a task embeds: signal sets, siginfo, the pending queues and the actions.
// The numbers, flags and codes are plain macros, which assembly can include; the records are
// C++.
#pragma once

#ifndef __ASSEMBLER__
#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/types.h>
#endif

// The host's C library (which test programs include first) has its own signal records and
// macros of these names: the kernel's take over from here on, its records under other tags.
#ifndef QUORV_IMAGE
#undef _NSIG
#undef _NSIG_BPW
#undef _NSIG_WORDS
#undef SIGRTMIN
#undef SIGHUP
#undef SIGINT
#undef SIGQUIT
#undef SIGILL
#undef SIGTRAP
#undef SIGABRT
#undef SIGBUS
#undef SIGFPE
#undef SIGKILL
#undef SIGUSR1
#undef SIGSEGV
#undef SIGUSR2
#undef SIGPIPE
#undef SIGALRM
#undef SIGTERM
#undef SIGSTKFLT
#undef SIGCHLD
#undef SIGCONT
#undef SIGSTOP
#undef SIGTSTP
#undef SIGTTIN
#undef SIGTTOU
#undef SIGURG
#undef SIGXCPU
#undef SIGXFSZ
#undef SIGVTALRM
#undef SIGPROF
#undef SIGWINCH
#undef SIGIO
#undef SIGPWR
#undef SIGSYS
#undef SIG_DFL
#undef SIG_IGN
#undef SIG_KTHREAD
#undef SA_NOCLDSTOP
#undef SA_NOCLDWAIT
#undef SA_SIGINFO
#undef SA_ONSTACK
#undef SA_RESTART
#undef SA_NODEFER
#undef SA_RESETHAND
#undef SA_RESTORER
#undef SS_ONSTACK
#undef SS_DISABLE
#undef MINSIGSTKSZ
#undef SIGSTKSZ
#undef SIG_BLOCK
#undef SIG_UNBLOCK
#undef SIG_SETMASK
#undef ss_sp
#undef ss_flags
#undef ss_size
#undef SI_USER
#undef SI_KERNEL
#undef SI_QUEUE
#undef SI_TIMER
#undef SI_MESGQ
#undef SI_ASYNCIO
#undef SI_SIGIO
#undef SI_TKILL
#undef __SI_KILL
#undef __SI_TIMER
#undef __SI_POLL
#undef __SI_FAULT
#undef __SI_CHLD
#undef __SI_RT
#undef __SI_MESGQ
#undef __SI_MASK
#undef CLD_EXITED
#undef CLD_KILLED
#undef CLD_DUMPED
#undef CLD_TRAPPED
#undef CLD_STOPPED
#undef CLD_CONTINUED
#undef SI_MAX_SIZE
#undef SI_PAD_SIZE
#undef si_pid
#undef si_uid
#undef si_tid
#undef si_overrun
#undef si_sys_private
#undef si_status
#undef si_utime
#undef si_stime
#undef si_value
#undef si_addr
#undef si_band
#undef si_fd
#undef SEND_SIG_NOINFO
#undef SEND_SIG_PRIV
#undef SEND_SIG_FORCED
#undef SIGQUEUE_PREALLOC
#undef sigmask
#undef sa_handler
#undef si_addr
#undef si_int
#undef si_ptr
#undef si_timerid
#undef si_call_addr
#undef si_syscall
#undef si_arch
#undef si_lower
#undef si_upper
#undef si_pkey
#undef si_addr_lsb
#define sigset_t quorv_sigset_t
#define siginfo_t quorv_siginfo_t
#define sigval_t quorv_sigval_t
#define sigaction quorv_sigaction
#define sigpending quorv_sigpending
#define sigqueue quorv_sigqueue
#define stack_t quorv_stack_t
#define old_sigset_t quorv_old_sigset_t
#endif

#define _NSIG 64
#define _NSIG_BPW 32
#define _NSIG_WORDS (_NSIG / _NSIG_BPW)
#define SIGRTMIN 32

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTKFLT 16
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGIO 29
#define SIGPWR 30
#define SIGSYS 31

// Handler values.
#define SIG_DFL ((__sighandler_t)0)
#define SIG_IGN ((__sighandler_t)1)
#define SIG_KTHREAD ((__sighandler_t)2)  // a kernel thread takes the signal itself

#define SA_NOCLDSTOP 0x00000001u
#define SA_NOCLDWAIT 0x00000002u
#define SA_SIGINFO 0x00000004u
#define SA_ONSTACK 0x08000000u
#define SA_RESTART 0x10000000u
#define SA_NODEFER 0x40000000u
#define SA_RESETHAND 0x80000000u
#define SA_RESTORER 0x04000000u  // sa_restorer holds the return trampoline

// Alternate signal stack flags and the smallest stack accepted.
#define SS_ONSTACK 1
#define SS_DISABLE 2
#define MINSIGSTKSZ 2048
#define SIGSTKSZ 8192

// How the mask calls change the blocked set.
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

// si_code values; inside the kernel the upper 16 bits carry the layout class.
#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_QUEUE -1
#define SI_TIMER (-2)
#define SI_MESGQ (-3)
#define SI_ASYNCIO (-4)
#define SI_SIGIO (-5)
#define SI_TKILL (-6)
#define __SI_KILL (0 << 16)
#define __SI_TIMER (1 << 16)
#define __SI_POLL (2 << 16)
#define __SI_FAULT (3 << 16)
#define __SI_CHLD (4 << 16)
#define __SI_RT (5 << 16)
#define __SI_MESGQ (6 << 16)
#define __SI_MASK 0xffff0000u

#define CLD_EXITED (__SI_CHLD | 1)
#define CLD_KILLED (__SI_CHLD | 2)
#define CLD_DUMPED (__SI_CHLD | 3)
#define CLD_TRAPPED (__SI_CHLD | 4)
#define CLD_STOPPED (__SI_CHLD | 5)
#define CLD_CONTINUED (__SI_CHLD | 6)

#ifndef __ASSEMBLER__
extern "C" {
struct user_struct;
struct user_beancounter;

typedef void (*__sighandler_t)(int);
typedef long clock_t;

struct sigset_t {
	unsigned long sig[_NSIG_WORDS];
};
static_assert(sizeof(sigset_t) == 8);

union sigval_t {
	int sival_int;
	void *sival_ptr;
};

#define SI_MAX_SIZE 128
#define SI_PAD_SIZE ((SI_MAX_SIZE / sizeof(int)) - 3)

struct siginfo_t {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		int _pad[SI_PAD_SIZE];
		struct {
			pid_t _pid;
			uid_t _uid;
		} _kill;
		struct {
			int _tid;
			int _overrun;
			sigval_t _sigval;
			int _sys_private;  // the timer's re-arm word, never copied out
		} _timer;
		struct {
			pid_t _pid;
			uid_t _uid;
			sigval_t _sigval;
		} _rt;
		struct {
			pid_t _pid;
			uid_t _uid;
			int _status;
			clock_t _utime;
			clock_t _stime;
		} _sigchld;
		struct {
			void *_addr;
			short _addr_lsb;  // least significant bit of a poisoned address
		} _sigfault;
		struct {
			long _band;
			int _fd;
		} _sigpoll;
	} _sifields;
};
static_assert(sizeof(siginfo_t) == 128);

#define si_pid _sifields._kill._pid
#define si_uid _sifields._kill._uid
#define si_tid _sifields._timer._tid
#define si_overrun _sifields._timer._overrun
#define si_sys_private _sifields._timer._sys_private
#define si_status _sifields._sigchld._status
#define si_utime _sifields._sigchld._utime
#define si_stime _sifields._sigchld._stime
#define si_value _sifields._rt._sigval
#define si_addr _sifields._sigfault._addr
#define si_addr_lsb _sifields._sigfault._addr_lsb

// Special values passed instead of a siginfo pointer.
#define SEND_SIG_NOINFO ((siginfo_t *)0)
#define SEND_SIG_PRIV ((siginfo_t *)1)
#define SEND_SIG_FORCED ((siginfo_t *)2)

struct sigpending {
	list_head list;  // sigqueue entries in arrival order
	sigset_t signal;
};

#define SIGQUEUE_PREALLOC 1

struct sigqueue {
	list_head list;
	int flags;
	siginfo_t info;
	user_struct *user;
	user_beancounter *sig_ub;
};
static_assert(sizeof(sigqueue) == 148);

struct sigaction {
	__sighandler_t sa_handler;
	unsigned long sa_flags;
	void (*sa_restorer)(void);
	sigset_t sa_mask;
};

// The one-word mask of the old calls.
typedef unsigned long old_sigset_t;

// The alternate signal stack as user space passes it.
struct stack_t {
	void __user *ss_sp;
	int ss_flags;
	size_t ss_size;
};
static_assert(sizeof(stack_t) == 12);

struct k_sigaction {
	struct sigaction sa;
};
static_assert(sizeof(k_sigaction) == 20);
}

inline bool is_si_special(const siginfo_t *info) { return info <= SEND_SIG_FORCED; }
inline bool si_fromuser(const siginfo_t *info)
{
	return info == SEND_SIG_NOINFO || (!is_si_special(info) && info->si_code <= 0);
}

inline void sigaddset(sigset_t *set, int sig)
{
	unsigned s = sig - 1;
	set->sig[s / _NSIG_BPW] |= 1UL << (s % _NSIG_BPW);
}
inline void sigdelset(sigset_t *set, int sig)
{
	unsigned s = sig - 1;
	set->sig[s / _NSIG_BPW] &= ~(1UL << (s % _NSIG_BPW));
}
inline int sigismember(const sigset_t *set, int sig)
{
	unsigned s = sig - 1;
	return (set->sig[s / _NSIG_BPW] >> (s % _NSIG_BPW)) & 1;
}
inline void sigemptyset(sigset_t *set) { set->sig[0] = set->sig[1] = 0; }
inline void sigfillset(sigset_t *set) { set->sig[0] = set->sig[1] = ~0UL; }
inline bool sigisemptyset(const sigset_t *set) { return !(set->sig[0] | set->sig[1]); }
// Standard signals only (1..31).
inline unsigned long sigmask(int sig) { return 1UL << (sig - 1); }
inline void sigaddsetmask(sigset_t *set, unsigned long mask) { set->sig[0] |= mask; }
inline void sigdelsetmask(sigset_t *set, unsigned long mask) { set->sig[0] &= ~mask; }
inline void siginitset(sigset_t *set, unsigned long mask)
{
	set->sig[0] = mask;
	set->sig[1] = 0;
}
inline void siginitsetinv(sigset_t *set, unsigned long mask)
{
	set->sig[0] = ~mask;
	set->sig[1] = ~0UL;
}
inline void sigorsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] | b->sig[0];
	r->sig[1] = a->sig[1] | b->sig[1];
}
inline void sigandnsets(sigset_t *r, const sigset_t *a, const sigset_t *b)
{
	r->sig[0] = a->sig[0] & ~b->sig[0];
	r->sig[1] = a->sig[1] & ~b->sig[1];
}
inline void init_sigpending(sigpending *sig)
{
	sigemptyset(&sig->signal);
	INIT_LIST_HEAD(&sig->list);
}
#endif
