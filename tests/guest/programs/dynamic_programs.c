// Debian's dynamically linked programs, run directly, through "#!" scripts whose interpreter is
// one of them, and through their loader run as a program: each one's output and exit status.
#define PROGRAM "dynamic_programs"
#include "check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static void put_file(const char *path, const char *text, mode_t mode)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
	CHECK(fd >= 0);
	CHECK(write(fd, text, strlen(text)) == (ssize_t)strlen(text));
	close(fd);
}

// Runs argv with the text as standard input; its standard output and error land in out.
static int run(char *const argv[], const char *input, char *out, size_t size)
{
	int in[2], res[2];
	if (pipe(in) || pipe(res))
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(res[1], 1);
		dup2(res[1], 2);
		// The child must drop its copy of in[1], or a program reading standard input to its end
		// would wait on itself for ever.
		close(in[0]);
		close(in[1]);
		close(res[0]);
		close(res[1]);
		char *envp[] = {"PATH=/bin", NULL};
		execve(argv[0], argv, envp);
		// Reached only when execve fails; _exit leaves stdio output inherited from the parent
		// unflushed.
		_exit(126);
	}
	close(in[0]);
	// Without this the read loop would never see end of file, as the parent itself would still
	// hold a write end.
	close(res[1]);
	// Input has to fit in the pipe along with what the child consumes, because no output is read
	// until all of it is written.
	if (input)
		CHECK(write(in[1], input, strlen(input)) == (ssize_t)strlen(input));
	// Ends the child's input; with a NULL input it reads an empty stream.
	close(in[1]);
	size_t got = 0;
	ssize_t n;
	// A read may return only part of the output, so pieces are gathered until end of file, leaving
	// one byte for the terminator.
	while (got < size - 1 && (n = read(res[0], out + got, size - 1 - got)) > 0)
		got += n;
	out[got] = 0;
	close(res[0]);
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	// Death by signal maps above the exit statuses 0 to 255: SIGSEGV, 11, gives 1011.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

int main(void)
{
	put_file("/tmp/lines", "pear\napple\nfig\n", 0644);
	put_file("/tmp/status.sh", "#!/bin/dash\necho \"$0 $1\"\nexit 5\n", 0755);
	// Its interpreter is itself a script, so the kernel resolves two levels: dash runs
	// /tmp/status.sh with /tmp/nested.sh as $1, and exits 5.
	put_file("/tmp/nested.sh", "#!/tmp/status.sh\n", 0755);
	put_file("/tmp/show", "#!/bin/cat\nshown\n", 0755);
	// The target does not exist and ends in a slash, so creating a file through the link has to
	// fail.
	CHECK(symlink("/tmp/nodir/", "/tmp/slash_link") == 0);

	static const struct {
		const char *what;
		char *argv[6];
		const char *input;
		const char *output;
		int status;
	} cases[] = {
		{"direct", {"/bin/echo", "hello", NULL}, NULL, "hello\n", 0},
		{"file argument", {"/bin/cat", "/tmp/lines", NULL}, NULL, "pear\napple\nfig\n", 0},
		{"sorted file", {"/bin/sort", "/tmp/lines", NULL}, NULL, "apple\nfig\npear\n", 0},
		{"sorted input", {"/bin/sort", "-r", NULL}, "b\nc\na\n", "c\nb\na\n", 0},
		{"failure status", {"/bin/cat", "/tmp/missing", NULL}, NULL,
		 "/bin/cat: /tmp/missing: No such file or directory\n", 1},
		{"shell pipeline", {"/bin/dash", "-c", "echo one two | /bin/sort; exit 7", NULL}, NULL,
		 "one two\n", 7},
		{"shell script", {"/tmp/status.sh", "arg", NULL}, NULL, "/tmp/status.sh arg\n", 5},
		{"script as interpreter", {"/tmp/nested.sh", NULL}, NULL, "/tmp/status.sh /tmp/nested.sh\n", 5},
		{"program as interpreter", {"/tmp/show", NULL}, NULL, "#!/bin/cat\nshown\n", 0},
		{"loader as program", {"/lib/ld-linux.so.2", "/bin/echo", "via", "loader", NULL}, NULL,
		 "via loader\n", 0},
		{"redirection through a link to a directory name",
		 {"/bin/dash", "-c", "echo x > /tmp/slash_link", NULL}, NULL,
		 "/bin/dash: 1: cannot create /tmp/slash_link: Is a directory\n", 2},
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		char out[512];
		int status = run(cases[i].argv, cases[i].input, out, sizeof(out));
		if (status != cases[i].status || strcmp(out, cases[i].output)) {
			printf("%s: %s: status %d, output \"%s\"\n", PROGRAM, cases[i].what, status, out);
			check_failures++;
		}
	}
	struct stat st;
	// The refused redirection must not have left a file under the name without its slash.
	CHECK(lstat("/tmp/nodir", &st) == -1 && errno == ENOENT);
	return check_done();
}
