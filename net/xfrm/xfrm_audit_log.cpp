// IPsec records handed to the audit layer; a change made by a system call joins that call's
// event, a packet's record stands alone.
#include <quorv/audit.h>
#include <quorv/hardirq.h>

#include "xfrm_internal.h"

void xfrm_audit_log(const char *text)
{
	audit_context *ctx = in_interrupt() ? nullptr : current_audit_context();
	audit_log(ctx, GFP_ATOMIC, AUDIT_MAC_IPSEC_EVENT, "%s", text);
}
