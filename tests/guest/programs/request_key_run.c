// Debian's keyctl asks for missing keys and Debian's /sbin/request-key builds them through
// its configuration: one instantiated from the callout information, one its program leaves
// alone, which the kernel then negates.
#define PROGRAM "request_key_run"
#include "check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

static char out[4096];

// Runs keyctl with its arguments; its output (both streams) in out, its exit status returned.
static int keyctl(char *const argv[])
{
	int res[2];
	if (pipe(res) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(res[1], 1);
		dup2(res[1], 2);
		close(res[0]);
		close(res[1]);
		char *envp[] = {"PATH=/bin", NULL};
		execve("/bin/keyctl", argv, envp);
		_exit(126);
	}
	close(res[1]);
	size_t got = 0;
	ssize_t n;
	while (got < sizeof(out) - 1 && (n = read(res[0], out + got, sizeof(out) - 1 - got)) > 0)
		got += n;
	out[got] = 0;
	close(res[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	for (char *line = out; *line;) {
		char *end = strchr(line, '\n');
		printf("%s: keyctl %s: %.*s\n", PROGRAM, argv[1], end ? (int)(end - line) : (int)strlen(line), line);
		if (!end)
			break;
		line = end + 1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int main(void)
{
	// request-key gives the programs it starts /dev/null as their standard streams.
	mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
	// A session keyring of our own that every keyctl run inherits, as a login session has.
	CHECK(syscall(SYS_keyctl, 1, NULL) > 0);
	char *request[] = {"keyctl", "request2", "user", "built:one", "made-by-request-key", "@s", NULL};
	CHECK(keyctl(request) == 0);
	long serial = strtol(out, NULL, 10);
	CHECK(serial > 0);
	char id[16];
	snprintf(id, sizeof(id), "%ld", serial);
	char *print[] = {"keyctl", "print", id, NULL};
	CHECK(keyctl(print) == 0);
	CHECK(strcmp(out, "made-by-request-key\n") == 0);
	// Asked again, the built key is found.
	CHECK(syscall(SYS_request_key, "user", "built:one", "made-by-request-key", 0) == serial);

	char *unbuilt[] = {"keyctl", "request2", "user", "unbuilt:two", "x", "@s", NULL};
	CHECK(keyctl(unbuilt) != 0);
	errno = 0;
	CHECK(syscall(SYS_request_key, "user", "unbuilt:two", "x", 0) == -1 && errno == ENOKEY);

	// Two requesters at once share one construction: the second waits for the first's key.
	long shared[2] = {0, 0};
	int fds[2];
	CHECK(pipe(fds) == 0);
	for (int i = 0; i < 2; i++) {
		if (fork() == 0) {
			long s = syscall(SYS_request_key, "user", "shared:three", "shared-payload", 0);
			_exit(write(fds[1], &s, sizeof(s)) == sizeof(s) ? 0 : 1);
		}
	}
	close(fds[1]);
	for (int i = 0; i < 2; i++)
		CHECK(read(fds[0], &shared[i], sizeof(shared[i])) == sizeof(shared[i]));
	close(fds[0]);
	while (wait(NULL) > 0)
		;
	CHECK(shared[0] > 0 && shared[0] == shared[1]);
	char log[64] = "";
	int fd = open("/key_builder.log", O_RDONLY);
	CHECK(fd >= 0 && read(fd, log, sizeof(log) - 1) >= 0);
	close(fd);
	CHECK(strcmp(log, "built\n") == 0);
	return check_done();
}
