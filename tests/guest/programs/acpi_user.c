// ACPI's files against an unprivileged user: none of the given files opens for writing.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#define PROGRAM "acpi_user"
#include "check.h"

int main(int argc, char **argv)
{
	if (argc < 2) {
		printf("usage: acpi_user FILE...\n");
		return 2;
	}
	CHECK(!setgroups(0, NULL) && !setgid(65534) && !setuid(65534));
	for (int i = 1; i < argc; i++) {
		int fd = open(argv[i], O_WRONLY);
		CHECK(fd < 0 && errno == EACCES);
		if (fd >= 0)
			close(fd);
	}
	return check_done();
}
