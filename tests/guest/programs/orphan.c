// A parent that exits while its child runs: the child is reparented to pid 1.
#define PROGRAM "orphan"
#include "check.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
	int pipefd[2];
	CHECK(pipe(pipefd) == 0);
	pid_t middle = fork();
	CHECK(middle >= 0);
	if (middle == 0) {
		pid_t grandchild = fork();
		if (grandchild == 0) {
			pid_t first_parent = getppid();
			// Wait (bounded) for the middle process to die.
			struct timespec nap = {0, 10 * 1000 * 1000};
			for (int i = 0; i < 500 && getppid() == first_parent; i++)
				nanosleep(&nap, NULL);
			pid_t now = getppid();
			write(pipefd[1], &now, sizeof(now));
			_exit(0);
		}
		_exit(grandchild > 0 ? 0 : 1);
	}
	close(pipefd[1]);
	int status = -1;
	CHECK(waitpid(middle, &status, 0) == middle);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	pid_t adopted_by = 0;
	CHECK(read(pipefd[0], &adopted_by, sizeof(adopted_by)) == sizeof(adopted_by));
	if (adopted_by != 1)
		printf("orphan: adopted by %d\n", adopted_by);
	CHECK(adopted_by == 1);
	return check_done();
}
