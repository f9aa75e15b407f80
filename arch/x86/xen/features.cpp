// The hypervisor's feature bitmap, read once at start of day: byte i is 1 when bit i is offered.
#include <asm/xen/hypercall.h>
#include <quorv/export.h>
#include <quorv/xen/xen.h>

extern "C" {
u8 xen_features[XENFEAT_NR_BITS];
EXPORT_SYMBOL(xen_features);

void xen_setup_features(void)
{
	for (unsigned int i = 0; i < XENFEAT_NR_SUBMAPS; i++) {
		xen_feature_info fi = {i, 0};
		if (HYPERVISOR_xen_version(XENVER_get_features, &fi) < 0)
			break;
		for (unsigned int j = 0; j < 32; j++)
			xen_features[i * 32 + j] = !!(fi.submap & (1u << j));
	}
}
}
