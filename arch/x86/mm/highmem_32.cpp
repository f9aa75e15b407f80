// Atomic kernel mappings of high-memory pages (placeholder: nothing maps high memory yet,
// so a caller here is a bug).
#include <asm/paravirt_types.h>
#include <quorv/bug.h>

extern "C" void *kmap_atomic(page *, km_type)
{
	BUG();
}
