// An interpreter for "#!" scripts: prints the argument vector it was given, one per line.
#include <stdio.h>

int main(int argc, char **argv)
{
	for (int i = 0; i < argc; i++)
		printf("echo_args: argv[%d] = %s\n", i, argv[i]);
	return 0;
}
