// execve of a "#!" script: the interpreter gets its name, the optional argument, the script
// path and then the caller's arguments.
#define PROGRAM "run_script"
#include "check.h"

#include <unistd.h>

int main(void)
{
	char *argv[] = {"script-name", "first", "second", NULL};
	char *envp[] = {"SCRIPT_ENV=1", NULL};
	execve("/bin/script.sh", argv, envp);
	CHECK(!"execve of the script returned");
	return check_done();
}
