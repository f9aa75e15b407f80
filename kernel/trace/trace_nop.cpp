// The tracer that records nothing of its own: the default, with two options that show how a
// tracer accepts or refuses an option change.
#include "trace.h"

#include <quorv/errno.h>
#include <quorv/printk.h>

namespace {

enum {
	TRACE_NOP_OPT_ACCEPT = 0x1,
	TRACE_NOP_OPT_REFUSE = 0x2,
};

tracer_opt nop_opts[] = {
	{"test_nop_accept", TRACE_NOP_OPT_ACCEPT},
	{"test_nop_refuse", TRACE_NOP_OPT_REFUSE},
	{},
};
tracer_flags nop_flags = {.val = 0, .opts = nop_opts};

trace_array *ctx_trace;

int nop_trace_init(trace_array *tr)
{
	ctx_trace = tr;
	return 0;
}

void nop_trace_reset(trace_array *) {}

int nop_set_flag(u32, u32 bit, int set)
{
	if (bit == TRACE_NOP_OPT_ACCEPT) {
		printk(KERN_DEBUG "nop_test_accept flag set to %d: we accept."
				  " Now cat trace_options to see the result\n",
		       set);
		return 0;
	}
	if (bit == TRACE_NOP_OPT_REFUSE) {
		printk(KERN_DEBUG "nop_test_refuse flag set to %d: we refuse."
				  "Now cat trace_options to see the result\n",
		       set);
		return -EINVAL;
	}
	return 0;
}

}  // namespace

extern "C" {

tracer nop_trace = {
	.name = "nop",
	.init = nop_trace_init,
	.reset = nop_trace_reset,
	.wait_pipe = poll_wait_pipe,
	.set_flag = nop_set_flag,
	.flags = &nop_flags,
};

}  // extern "C"
