// The ordinary start-up that a paravirtualised start of day ends in: reaching it takes the test
// back to where it started the start of day (host_start_of_day in start_kernel_handover_host.h).
#include "start_kernel_handover_host.h"

#include <csetjmp>
#include <cstdlib>

#include <asm/setup.h>

namespace {

jmp_buf *back;

}  // namespace

extern "C" void i386_start_kernel(void)
{
	if (back)
		longjmp(*back, 1);
	abort();
}

bool host_start_of_day(void (*start)(void))
{
	jmp_buf here;
	back = &here;
	bool handed_over = setjmp(here) != 0;
	if (!handed_over)
		start();
	back = nullptr;
	return handed_over;
}
