// Placeholder of the audit log for IPsec records: auditing is off, so no record is written.
#include "xfrm_internal.h"

int xfrm_audit_enabled;

void xfrm_audit_log(const char *) {}
