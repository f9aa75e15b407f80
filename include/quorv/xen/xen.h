// The guest's view of Xen: which kind of domain this is, the start-of-day page, the shared-info
// page and this CPU's vcpu slot, and the hypervisor's feature bitmap.
#pragma once

#include <quorv/percpu.h>
#include <quorv/xen/interface.h>

#define XENFEAT_NR_BITS 32

extern "C" {

enum xen_domain_kind {
	XEN_NATIVE,
	XEN_PV_DOMAIN,
	XEN_HVM_DOMAIN,
};

extern xen_domain_kind xen_domain_type;
extern start_info *xen_start_info;
extern shared_info *HYPERVISOR_shared_info;
extern shared_info xen_dummy_shared_info;
extern u8 xen_features[XENFEAT_NR_BITS];
extern u8 hypercall_page[4096];

DECLARE_PER_CPU(vcpu_info *, xen_vcpu);

// Fills xen_features from the hypervisor; all zero when it will not say.
void xen_setup_features(void);
}

inline bool xen_domain(void) { return xen_domain_type != XEN_NATIVE; }
inline bool xen_pv_domain(void) { return xen_domain_type == XEN_PV_DOMAIN; }
inline bool xen_hvm_domain(void) { return xen_domain_type == XEN_HVM_DOMAIN; }
inline bool xen_feature(unsigned int flag) { return flag < XENFEAT_NR_BITS && xen_features[flag]; }
inline bool xen_initial_domain(void)
{
	return xen_pv_domain() && (xen_start_info->flags & SIF_INITDOMAIN);
}
