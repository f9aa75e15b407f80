// "/init" of the guest tests: runs each program named on its command line (or the built-in
// list) in a child, reports its status, reaps orphans, and restarts the machine at the end.
#include <stdio.h>
#include <string.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static const char *const default_programs[] = {
	"/bin/hello", "/bin/ids", "/bin/fork_cow", "/bin/big_malloc", "/bin/run_script",
	"/bin/signals", "/bin/clocks", "/bin/orphan", "/bin/syscall_tests", NULL,
};

// A word "/bin/prog,a,b" runs /bin/prog with the arguments a and b.
static void run(char *word)
{
	char *argv[8] = {word};
	int argc = 1;
	for (char *comma = strchr(word, ','); comma && argc < 7; comma = strchr(comma + 1, ',')) {
		*comma = '\0';
		argv[argc++] = comma + 1;
	}
	const char *path = word;
	fflush(stdout);
	pid_t pid = fork();
	if (pid < 0) {
		printf("runner: fork failed for %s\n", path);
		return;
	}
	if (pid == 0) {
		// GoogleTest's settings given on the kernel command line ("GTEST_REPEAT=50") reach
		// the suites.
		char *envp[16] = {"PATH=/bin", "HOME=/"};
		int envc = 2;
		for (char **e = environ; *e && envc < 15; e++)
			if (strncmp(*e, "GTEST_", 6) == 0)
				envp[envc++] = *e;
		execve(path, argv, envp);
		printf("runner: cannot execute %s\n", path);
		_exit(127);
	}
	int status = 0;
	pid_t got;
	// The program's orphans come back to this process; collect them too.
	while ((got = wait(&status)) > 0) {
		if (got != pid)
			continue;
		if (WIFEXITED(status))
			printf("runner: %s exited with %d\n", path, WEXITSTATUS(status));
		else if (WIFSIGNALED(status))
			printf("runner: %s killed by signal %d\n", path, WTERMSIG(status));
	}
}

int main(int argc, char **argv)
{
	setvbuf(stdout, NULL, _IONBF, 0);
	printf("runner: started as pid %d\n", getpid());
	if (argc > 1) {
		for (int i = 1; i < argc; i++)
			run(argv[i]);
	} else {
		for (int i = 0; default_programs[i]; i++) {
			char word[64];
			snprintf(word, sizeof(word), "%s", default_programs[i]);
			if (access(word, X_OK) == 0)
				run(word);
		}
	}
	printf("runner: all programs done\n");
	sync();
	reboot(RB_AUTOBOOT);
	printf("runner: reboot failed\n");
	return 1;
}
