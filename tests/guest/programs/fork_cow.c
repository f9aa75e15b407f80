// Copy-on-write: after fork each side sees only its own writes, on the stack, the heap,
// the data segment and memory it has only read so far.
#define PROGRAM "fork_cow"
#include "check.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static int data_word = 1;

int main(void)
{
	int stack_word = 2;
	int *heap = malloc(64 * 1024);
	CHECK(heap != NULL);
	for (int i = 0; i < 16 * 1024; i++)
		heap[i] = i;
	// Anonymous memory the parent has only read: the child's write must not show here.
	volatile int *fresh = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(fresh != MAP_FAILED);
	CHECK(fresh[0] == 0);

	int pipefd[2];
	CHECK(pipe(pipefd) == 0);
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		close(pipefd[1]);
		int ok = data_word == 1 && stack_word == 2 && heap[12345] == 12345 && fresh[0] == 0;
		data_word = 10;
		stack_word = 20;
		for (int i = 0; i < 16 * 1024; i++)
			heap[i] = -i;
		fresh[0] = 99;
		char go;
		// Wait for the parent's writes, then check they did not reach this side.
		ok = ok && read(pipefd[0], &go, 1) == 1;
		ok = ok && data_word == 10 && stack_word == 20 && heap[100] == -100 && fresh[0] == 99;
		_exit(ok ? 0 : 1);
	}
	close(pipefd[0]);
	data_word = 100;
	stack_word = 200;
	heap[100] = 1000;
	CHECK(write(pipefd[1], "g", 1) == 1);
	int status = -1;
	CHECK(waitpid(pid, &status, 0) == pid);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	CHECK(data_word == 100 && stack_word == 200 && heap[100] == 1000 && heap[101] == 101);
	CHECK(fresh[0] == 0);
	return check_done();
}
