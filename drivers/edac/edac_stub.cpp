// The NMI handler's hooks for memory-error drivers: whether one wants the NMI, and the error
// count it polls and clears.
#include <quorv/edac.h>
#include <quorv/export.h>

extern "C" {

int edac_op_state = EDAC_OPSTATE_INVAL;
atomic_t edac_handlers = ATOMIC_INIT(0);
EXPORT_SYMBOL(edac_handlers);
int edac_err_assert = 0;
EXPORT_SYMBOL(edac_err_assert);

int edac_handler_set(void)
{
	if (edac_op_state == EDAC_OPSTATE_POLL)
		return 0;
	return __atomic_load_n(&edac_handlers.counter, __ATOMIC_SEQ_CST);
}

void edac_atomic_assert_error(void)
{
	edac_err_assert++;
}

}  // extern "C"
