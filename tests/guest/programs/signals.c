// Signal delivery: SA_SIGINFO handlers on an alternate stack, SIGSEGV at address 0 with
// si_addr 0, and siglongjmp out of a handler. With AVX enabled, the extended FPU area of the
// frame: its software words, the upper register halves kept across the handler, and a frame
// whose extension words are spoilt restored as the legacy part only.
#define PROGRAM "signals"
#include "check.h"

#include <cpuid.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <ucontext.h>
#include <unistd.h>

static char alt_stack[64 * 1024] __attribute__((aligned(16)));
static volatile sig_atomic_t usr1_seen;
static volatile int usr1_on_alt_stack;
static volatile int usr1_code;
static volatile pid_t usr1_pid;
static sigjmp_buf segv_jump;
static void *volatile segv_addr = (void *)1;
static volatile int segv_code;

static void on_usr1(int sig, siginfo_t *info, void *uc)
{
	char local;
	uintptr_t here = (uintptr_t)&local;
	usr1_on_alt_stack = here >= (uintptr_t)alt_stack && here < (uintptr_t)alt_stack + sizeof(alt_stack);
	usr1_code = info->si_code;
	usr1_pid = info->si_pid;
	usr1_seen = sig;
	(void)uc;
}

static void on_segv(int sig, siginfo_t *info, void *uc)
{
	(void)sig;
	(void)uc;
	segv_addr = info->si_addr;
	segv_code = info->si_code;
	siglongjmp(segv_jump, 1);
}

// The frame's FPU area: the 512-byte FXSAVE image after the 112-byte legacy part, the software
// words in the image's last 48 bytes, and the closing word at the end of the extended area.
enum {
	FXSR_IMAGE = 112,
	XMM0 = FXSR_IMAGE + 160,
	SW_WORDS = FXSR_IMAGE + 464,
	XSTATE_HEADER = FXSR_IMAGE + 512,
};
enum { AREA_MAGIC = 0x46505853u, AREA_END_MAGIC = 0x46505845u };

static volatile int xsave_magic_ok;
static volatile uint32_t xsave_frame_bv;
static volatile int spoil_frame;
static unsigned int ymm_upper_offset;  // of the upper halves in the extended image (CPUID 0xd.2)

static uint32_t frame_word(const unsigned char *fp, unsigned int off)
{
	uint32_t v;
	memcpy(&v, fp + off, sizeof(v));
	return v;
}

static void on_usr2(int sig, siginfo_t *info, void *ctx)
{
	(void)sig;
	(void)info;
	unsigned char *fp = (unsigned char *)((ucontext_t *)ctx)->uc_mcontext.fpregs;
	uint32_t extended = frame_word(fp, SW_WORDS + 4);
	xsave_magic_ok = frame_word(fp, SW_WORDS) == AREA_MAGIC && extended > XSTATE_HEADER &&
			 extended <= 4096 && frame_word(fp, extended - 4) == AREA_END_MAGIC;
	xsave_frame_bv = frame_word(fp, XSTATE_HEADER);
	// The frame, not the task's own copy, is what comes back: change ymm0 in it.
	memset(fp + XMM0, 0x5c, 16);
	memset(fp + FXSR_IMAGE + ymm_upper_offset, 0xa5, 16);
	if (spoil_frame)
		memset(fp + SW_WORDS, 0, 4);
	// What the handler leaves in ymm0 must not reach the interrupted code.
	static const unsigned char ones[32] = {[0 ... 31] = 0xff};
	__asm__ __volatile__("vmovdqu (%0), %%ymm0" : : "r"(ones) : "memory");
}

static int avx_enabled(void)
{
	unsigned int a, b, c, d;
	if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
		return 0;
	unsigned int lo, hi;
	__asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
	if ((lo & 6) != 6)
		return 0;
	__cpuid_count(0xd, 2, a, b, c, d);
	ymm_upper_offset = b;
	return 1;
}

// Loads ymm0, sends itself SIGUSR2 with the bare system call (no library code may touch the
// register meanwhile) and stores ymm0 as the handler's return left it.
static void ymm0_across_signal(const unsigned char in[32], unsigned char out[32])
{
	__asm__ __volatile__("vmovdqu (%0), %%ymm0\n\t"
			     "push %%ebx\n\t"
			     "movl %2, %%ebx\n\t"
			     "movl $37, %%eax\n\t" // kill
			     "movl $12, %%ecx\n\t" // SIGUSR2
			     "int $0x80\n\t"
			     "pop %%ebx\n\t"
			     "vmovdqu %%ymm0, (%1)\n\t"
			     "vzeroupper"
			     :
			     : "S"(in), "D"(out), "d"(getpid())
			     : "eax", "ecx", "memory");
}

static void check_xsave_frames(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = on_usr2;
	sa.sa_flags = SA_SIGINFO;
	CHECK(sigaction(SIGUSR2, &sa, NULL) == 0);

	// Non-zero upper halves are live state, which the frame must carry.
	unsigned char in[32], out[32], lower[16], upper[16], zero[16] = {0};
	for (int i = 0; i < 32; i++)
		in[i] = (unsigned char)(i + 1);
	memset(lower, 0x5c, 16);
	memset(upper, 0xa5, 16);

	ymm0_across_signal(in, out);
	CHECK(xsave_magic_ok);
	CHECK(xsave_frame_bv & 4);  // the upper halves were live, so the frame holds them
	CHECK(memcmp(out, lower, 16) == 0);
	CHECK(memcmp(out + 16, upper, 16) == 0);

	// Without its first software word the frame is a legacy one: x87 and SSE come back,
	// the upper halves start afresh.
	spoil_frame = 1;
	ymm0_across_signal(in, out);
	CHECK(memcmp(out, lower, 16) == 0);
	CHECK(memcmp(out + 16, zero, 16) == 0);
	printf("%s: extended frame checked\n", PROGRAM);
}

int main(void)
{
	if (avx_enabled())
		check_xsave_frames();

	stack_t ss = {.ss_sp = alt_stack, .ss_size = sizeof(alt_stack), .ss_flags = 0};
	CHECK(sigaltstack(&ss, NULL) == 0);
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = on_usr1;
	sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
	CHECK(sigaction(SIGUSR1, &sa, NULL) == 0);
	CHECK(kill(getpid(), SIGUSR1) == 0);
	CHECK(usr1_seen == SIGUSR1);
	CHECK(usr1_on_alt_stack);
	CHECK(usr1_code == SI_USER);
	CHECK(usr1_pid == getpid());

	// A blocked signal waits until it is unblocked.
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	usr1_seen = 0;
	CHECK(sigprocmask(SIG_BLOCK, &block, &old) == 0);
	CHECK(kill(getpid(), SIGUSR1) == 0);
	CHECK(usr1_seen == 0);
	CHECK(sigprocmask(SIG_SETMASK, &old, NULL) == 0);
	CHECK(usr1_seen == SIGUSR1);

	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = on_segv;
	sa.sa_flags = SA_SIGINFO;
	CHECK(sigaction(SIGSEGV, &sa, NULL) == 0);
	int jumped = 0;
	if (sigsetjmp(segv_jump, 1) == 0)
		*(volatile int *)0 = 1;
	else
		jumped = 1;
	CHECK(jumped);
	CHECK(segv_addr == NULL);
	CHECK(segv_code == SEGV_MAPERR);
	// The mask saved by sigsetjmp came back: SIGSEGV is deliverable again.
	jumped = 0;
	if (sigsetjmp(segv_jump, 1) == 0)
		*(volatile int *)0 = 2;
	else
		jumped = 1;
	CHECK(jumped);
	return check_done();
}
