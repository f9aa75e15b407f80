// Host stand-in of the report that names the mapping of an address: the programs that link it
// give their tasks no file mappings, so there is never a name to print.
#include <quorv/mm.h>

extern "C" void print_vma_addr(const char *, unsigned long) {}
