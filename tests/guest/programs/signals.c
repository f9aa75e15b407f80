// Signal delivery: SA_SIGINFO handlers on an alternate stack, SIGSEGV at address 0 with
// si_addr 0, and siglongjmp out of a handler.
#define PROGRAM "signals"
#include "check.h"

#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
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

int main(void)
{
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
