// Switches process accounting: acct_call [-u] FILE | off (-u: as user 65534, without
// privileges). Prints "ok" or "error N" with the errno, as a static program that also runs
// inside a container's own root.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	int arg = 1;
	if (argc == 3 && !strcmp(argv[1], "-u")) {
		if (setgid(65534) || setuid(65534)) {
			perror("setuid");
			return 2;
		}
		arg = 2;
	}
	if (arg != argc - 1) {
		fprintf(stderr, "usage: acct_call [-u] FILE|off\n");
		return 2;
	}
	int r = acct(strcmp(argv[arg], "off") ? argv[arg] : NULL);
	int err = errno;
	if (r) {
		printf("error %d\n", err);
		return 1;
	}
	printf("ok\n");
	return 0;
}
