// The smallest C-library program: start-up (TLS, stdio) and one line out.
#include <stdio.h>

int main(int argc, char **argv)
{
	printf("hello, world from %s with %d argument(s)\n", argv[0], argc - 1);
	return 0;
}
