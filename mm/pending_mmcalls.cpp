// Memory-failure handling until it exists: an injected failure leaves the page as it is.
#include <quorv/mm.h>

extern "C" {
int __memory_failure(unsigned long, int, int) { return 0; }
}
