// Process identity as the runner's child sees it: pid 1 is the parent, root is the user.
#define PROGRAM "ids"
#include "check.h"

#include <unistd.h>

int main(void)
{
	printf("ids: pid %d ppid %d uid %d gid %d\n", getpid(), getppid(), getuid(), getgid());
	CHECK(getpid() > 1);
	CHECK(getppid() == 1);
	CHECK(getuid() == 0 && geteuid() == 0 && getgid() == 0);
	return check_done();
}
