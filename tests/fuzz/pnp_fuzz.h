// What the Plug and Play fuzz targets share: a device of a test protocol on the registered bus,
// and the check that every resource in use spans start to end.
#pragma once

#include <quorv/pnp.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../drivers/pnp/base.h"

inline pnp_dev *pnp_fuzz_device(pnp_protocol *proto)
{
	current->ve_task_info.exec_env = &ve0;
	if (bus_register(&pnp_bus_type) || pnp_register_protocol(proto))
		__builtin_trap();
	pnp_dev *dev = pnp_alloc_dev(proto, 0, "PNP0c02");
	if (!dev)
		__builtin_trap();
	return dev;
}

inline void pnp_fuzz_check_spans(pnp_dev *dev)
{
	static const unsigned long types[] = {RES_TYPE_IO, RES_TYPE_MEM, RES_TYPE_IRQ, RES_TYPE_DMA};
	for (unsigned long type : types)
		for (unsigned int i = 0; resource *res = pnp_get_resource(dev, type, i); i++)
			if (!(res->flags & RES_DISABLED) && res->end < res->start)
				__builtin_trap();
}
