/* What a container's isolation is checked with, from inside and outside it:
 *   ve_probe ipc make KEY   makes a message queue, a semaphore set and a shared segment
 *   ve_probe ipc find KEY   prints which of the three exist under KEY ("msg sem shm", or "none")
 *   ve_probe segv           dies of a write to an unmapped address (a real fault, not a raise)
 *   ve_probe open PATH      opens PATH for writing and prints "ok" or the error's name
 *   ve_probe hog WHAT       takes tasks, memory or files until refused and prints the error's
 *                           name ("procs", "mem", "files"); what it took goes when it exits */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#define HOG_MAX 100000

static const char *errname(int e)
{
	switch (e) {
	case EPERM:
		return "EPERM";
	case ENOMEM:
		return "ENOMEM";
	case EAGAIN:
		return "EAGAIN";
	case ENFILE:
		return "ENFILE";
	case EMFILE:
		return "EMFILE";
	default:
		return strerror(e);
	}
}

// One resource taken until the kernel refuses: the error, or "none" when it never did.
static int hog(const char *what)
{
	int err = 0;
	if (!strcmp(what, "procs")) {
		static pid_t kids[HOG_MAX];
		int n = 0;
		while (!err && n < HOG_MAX) {
			pid_t pid = fork();
			if (pid == 0) {
				pause();
				_exit(0);
			}
			if (pid < 0)
				err = errno;
			else
				kids[n++] = pid;
		}
		for (int i = 0; i < n; i++)
			kill(kids[i], SIGKILL);
		while (wait(NULL) > 0)
			;
	} else if (!strcmp(what, "mem")) {
		for (int i = 0; !err && i < HOG_MAX; i++) {
			char *p = mmap(NULL, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (p == MAP_FAILED)
				err = errno;
			else
				p[0] = 1;
		}
	} else if (!strcmp(what, "files")) {
		for (int i = 0; !err && i < HOG_MAX; i++)
			if (open("/dev/null", O_RDONLY) < 0)
				err = errno;
	} else {
		return 2;
	}
	printf("%s\n", err ? errname(err) : "none");
	return 0;
}

static int ipc(const char *op, key_t key)
{
	int make = !strcmp(op, "make");
	int flags = make ? IPC_CREAT | IPC_EXCL | 0600 : 0;
	int found[3] = {msgget(key, flags) >= 0, semget(key, make ? 1 : 0, flags) >= 0,
			shmget(key, make ? 4096 : 0, flags) >= 0};
	if (make) {
		if (!found[0] || !found[1] || !found[2]) {
			perror("ve_probe: ipc make");
			return 1;
		}
		return 0;
	}
	static const char *names[3] = {"msg", "sem", "shm"};
	int any = 0;
	for (int i = 0; i < 3; i++)
		if (found[i])
			printf("%s%s", any++ ? " " : "", names[i]);
	printf("%s\n", any ? "" : "none");
	return 0;
}

int main(int argc, char **argv)
{
	if (argc == 4 && !strcmp(argv[1], "ipc"))
		return ipc(argv[2], (key_t)strtol(argv[3], NULL, 0));
	if (argc == 2 && !strcmp(argv[1], "segv")) {
		*(volatile int *)16 = 1;
		return 2;
	}
	if (argc == 3 && !strcmp(argv[1], "open")) {
		int fd = open(argv[2], O_WRONLY);
		printf("%s\n", fd >= 0 ? "ok" : errname(errno));
		return 0;
	}
	if (argc == 3 && !strcmp(argv[1], "hog"))
		return hog(argv[2]);
	fprintf(stderr, "ve_probe: bad arguments\n");
	return 2;
}
