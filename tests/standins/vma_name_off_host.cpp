// Host twin of the mapped-file part of the one-line fault reports, for tests whose tasks have
// no mount tree to name a file by: the part is left out.
#include <quorv/mm.h>

extern "C" {
void print_vma_addr(const char *, unsigned long) {}
}
