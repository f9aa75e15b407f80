// Splitting a command line into an argument vector.
#pragma once

#include <quorv/gfp_flags.h>

extern "C" {
// A null-terminated array of copies of the white-space separated words of str, the count in
// *argcp (when given); null when memory runs out. Freed with argv_free.
char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);
}
