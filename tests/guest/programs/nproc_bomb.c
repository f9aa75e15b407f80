// A fork bomb run by an unprivileged user under a task limit: once the user owns the limit's
// worth of tasks, fork fails with EAGAIN, and the kernel keeps running.
#define PROGRAM "nproc_bomb"
#include "check.h"
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The C library sets limits through a call this kernel never builds: use the old one.
#define NR_SETRLIMIT 75
#define RLIMIT_NPROC_ID 6
#define BOMB_UID 1000
#define TASK_LIMIT 32
#define BOMB_SECONDS 3

struct old_rlimit {
	unsigned long cur, max;
};

// Every copy forks until the time is up; the first one reports whether a fork was refused.
static int bomb(void)
{
	time_t end = time(NULL) + BOMB_SECONDS;
	int refused = 0, other_errors = 0;
	while (time(NULL) < end) {
		pid_t pid = fork();
		if (pid < 0) {
			if (errno == EAGAIN)
				refused++;
			else
				other_errors++;
			usleep(10000);
		}
	}
	return refused > 0 && other_errors == 0 ? 0 : 1;
}

// Whatever of the bomb still runs: killed by a task of the same user (it spares itself).
static void kill_user_tasks(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setuid(BOMB_UID) == 0)
			kill(-1, SIGKILL);
		_exit(0);
	}
	waitpid(pid, NULL, 0);
}

int main(void)
{
	struct old_rlimit limit = {TASK_LIMIT, TASK_LIMIT};
	CHECK(syscall(NR_SETRLIMIT, RLIMIT_NPROC_ID, &limit) == 0);
	pid_t boss = fork();
	if (boss == 0) {
		if (setgid(BOMB_UID) || setuid(BOMB_UID))
			_exit(2);
		_exit(bomb());
	}
	CHECK(boss > 0);
	int status = -1;
	CHECK(waitpid(boss, &status, 0) == boss);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	kill_user_tasks();
	return check_done();
}
