// Debian's inotifywait watching a tmpfs directory with -m: the events of each operation as it
// prints them.
#define PROGRAM "inotifywait_run"
#include "check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DIR "/watched"

static char out[8192];
static size_t got;

// Reads the watcher's output until it holds text; 0 when the watcher ended first.
static int read_until(int fd, const char *text)
{
	while (!strstr(out, text)) {
		ssize_t n = read(fd, out + got, sizeof(out) - 1 - got);
		if (n <= 0)
			return 0;
		got += n;
		out[got] = 0;
	}
	return 1;
}

int main(void)
{
	mkdir(DIR, 0755);
	CHECK(mount("none", DIR, "tmpfs", 0, NULL) == 0);
	int res[2];
	CHECK(pipe(res) == 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(res[1], 1);
		dup2(res[1], 2);
		close(res[0]);
		close(res[1]);
		char *argv[] = {"/bin/inotifywait", "-m", DIR, NULL};
		char *envp[] = {"PATH=/bin", NULL};
		execve(argv[0], argv, envp);
		_exit(126);
	}
	close(res[1]);
	CHECK(read_until(res[0], "Watches established."));

	CHECK(mkdir(DIR "/sub", 0755) == 0);
	int fd = open(DIR "/f", O_CREAT | O_WRONLY, 0644);
	CHECK(fd >= 0);
	CHECK(write(fd, "data", 4) == 4);
	CHECK(close(fd) == 0);
	CHECK(chmod(DIR "/f", 0600) == 0);
	CHECK(rename(DIR "/f", DIR "/g") == 0);
	CHECK(unlink(DIR "/g") == 0);
	CHECK(rmdir(DIR "/sub") == 0);
	CHECK(read_until(res[0], "DELETE,ISDIR sub"));
	kill(pid, SIGTERM);
	int status = 0;
	CHECK(waitpid(pid, &status, 0) == pid);
	CHECK(umount(DIR) == 0);
	for (char *line = strtok(out, "\n"); line; line = strtok(NULL, "\n"))
		printf("%s: %s\n", PROGRAM, line);
	return check_done();
}
