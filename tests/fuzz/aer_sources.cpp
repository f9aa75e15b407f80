// The queue of error sources a root port fills from its interrupt, driven by arbitrary puts and
// takes against a plain model: nothing is lost but what a full queue drops, order is kept.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "host_kernel.h"

#include <quorv/slab.h>

#include "../../drivers/pci/pcie/aer/aerdrv.h"

// Input: one byte per step; bit 0 chooses put (with the byte as the source id) or take.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_reset();
	auto *rpc = static_cast<aer_rpc *>(kzalloc(sizeof(aer_rpc), GFP_KERNEL));
	spin_lock_init(&rpc->e_lock);
	std::deque<u32> model;
	for (size_t i = 0; i < size; i++) {
		if (data[i] & 1) {
			bool queued = aer_queue_source(rpc, 4, (u32)i);
			if (queued != (model.size() < AER_ERROR_SOURCES_MAX - 1))
				__builtin_trap();
			if (queued)
				model.push_back((u32)i);
		} else {
			aer_err_source e;
			bool taken = get_e_source(rpc, &e);
			if (taken != !model.empty() || (taken && e.id != model.front()))
				__builtin_trap();
			if (taken)
				model.pop_front();
		}
		if (rpc->prod_idx >= AER_ERROR_SOURCES_MAX || rpc->cons_idx >= AER_ERROR_SOURCES_MAX)
			__builtin_trap();
	}
	kfree(rpc);
	return 0;
}
