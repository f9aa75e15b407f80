// I/O priorities through the raw calls: values by class with and without the administrator
// capability, a process group's best value, a user's tasks, the container selector, a task
// that did no I/O reading level 4, and what a child starts with: its parent's priority, or the
// parent's context itself when it shares it.
// Usage: ioprio_check
#define _GNU_SOURCE
#define PROGRAM "ioprio_check"
#include "check.h"
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define NR_ioprio_set 289
#define NR_ioprio_get 290
#define WHO_PROCESS 1
#define WHO_PGRP 2
#define WHO_USER 3
#define WHO_UBC 1000
#define VALUE(cls, data) (((cls) << 13) | (data))
#define RT 1
#define BE 2
#define IDLE 3

static long set(int which, int who, int v) { return syscall(NR_ioprio_set, which, who, v); }
static long get(int which, int who) { return syscall(NR_ioprio_get, which, who); }

#define SHARE_IO 0x80000000

// The child's own priority as it starts, and after it set best-effort level 1 for itself.
static int report_and_change(void *out)
{
	((long *)out)[0] = get(WHO_PROCESS, 0);
	set(WHO_PROCESS, 0, VALUE(BE, 1));
	return 0;
}

// What a child created with the clone flags saw; the parent's priority afterwards in *after.
static long child_start(int flags, long *after)
{
	static char stack[16384];
	static long seen[1];
	pid_t p = clone(report_and_change, stack + sizeof(stack), flags | SIGCHLD | CLONE_VM, seen);
	if (p < 0)
		return -2;
	waitpid(p, NULL, 0);
	*after = get(WHO_PROCESS, 0);
	return seen[0];
}

// A child that sleeps in its own process group until killed.
static pid_t sleeper(pid_t pgrp)
{
	pid_t p = fork();
	if (p == 0) {
		setpgid(0, pgrp);
		pause();
		_exit(0);
	}
	setpgid(p, pgrp);
	return p;
}

// Runs fn in a child that dropped to uid 1000 and every capability; returns its exit status.
static int as_user(int (*fn)(pid_t), pid_t arg)
{
	pid_t p = fork();
	if (p == 0) {
		if (setgid(1000) || setuid(1000))
			_exit(99);
		_exit(fn(arg));
	}
	int st = 0;
	waitpid(p, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 98;
}

static int unprivileged(pid_t other)
{
	int bad = 0;
	bad |= set(WHO_PROCESS, 0, VALUE(RT, 0)) != -1 || errno != EPERM;
	bad |= set(WHO_PROCESS, 0, VALUE(BE, 7)) != 0 || get(WHO_PROCESS, 0) != VALUE(BE, 7);
	bad |= set(WHO_PROCESS, 0, VALUE(IDLE, 0)) != 0;
	bad |= set(WHO_PROCESS, other, VALUE(BE, 1)) != -1 || errno != EPERM;  // root's task
	return bad;
}

int main(void)
{
	struct {
		const char *what;
		int which, who, value, err;
	} cases[] = {
		{"rt 0", WHO_PROCESS, 0, VALUE(RT, 0), 0},
		{"rt 8", WHO_PROCESS, 0, VALUE(RT, 8), EINVAL},
		{"be 8", WHO_PROCESS, 0, VALUE(BE, 8), EINVAL},
		{"be 7", WHO_PROCESS, 0, VALUE(BE, 7), 0},
		{"idle with any level", WHO_PROCESS, 0, VALUE(IDLE, 100), 0},
		{"no class with a level", WHO_PROCESS, 0, VALUE(0, 3), EINVAL},
		{"class 5", WHO_PROCESS, 0, VALUE(5, 0), EINVAL},
		{"selector 7", 7, 0, VALUE(BE, 0), EINVAL},
		{"no such process", WHO_PROCESS, 99999, VALUE(BE, 0), ESRCH},
		{"container with rt", WHO_UBC, 101, VALUE(RT, 0), ERANGE},
		{"container with be 8", WHO_UBC, 101, VALUE(BE, 8), EINVAL},
	};
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		errno = 0;
		long r = set(cases[i].which, cases[i].who, cases[i].value);
		int err = r < 0 ? errno : 0;
		if (err != cases[i].err)
			printf("%s: %s: errno %d, want %d\n", PROGRAM, cases[i].what, err, cases[i].err);
		CHECK(err == cases[i].err);
		if (!err && cases[i].which == WHO_PROCESS)
			CHECK(get(WHO_PROCESS, 0) == cases[i].value);
	}
	CHECK(get(WHO_UBC, 101) == -1 && errno == EINVAL);

	long after;
	CHECK(child_start(0, &after) == VALUE(IDLE, 100));
	CHECK(after == VALUE(IDLE, 100));
	CHECK(child_start(SHARE_IO, &after) == VALUE(IDLE, 100));
	CHECK(after == VALUE(BE, 1));
	CHECK(set(WHO_PROCESS, 0, 0) == 0);

	pid_t a = sleeper(0);
	pid_t b = sleeper(a);
	CHECK(get(WHO_PROCESS, a) == 4);  // no I/O done yet
	CHECK(set(WHO_PGRP, a, VALUE(BE, 2)) == 0);
	CHECK(get(WHO_PROCESS, b) == VALUE(BE, 2));
	CHECK(set(WHO_PROCESS, b, VALUE(RT, 6)) == 0);
	CHECK(get(WHO_PGRP, a) == VALUE(RT, 6));  // the group's best
	CHECK(set(WHO_USER, 0, VALUE(BE, 5)) == 0);
	CHECK(get(WHO_PROCESS, a) == VALUE(BE, 5));
	CHECK(get(WHO_USER, 0) == VALUE(BE, 5));
	CHECK(get(WHO_USER, 4242) == -1 && errno == ESRCH);
	CHECK(as_user(unprivileged, a) == 0);
	kill(a, SIGKILL);
	kill(b, SIGKILL);
	while (wait(NULL) > 0)
		;
	return check_done();
}
