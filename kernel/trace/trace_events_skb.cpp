// The skb group: dropped packet buffers and datagram copies to user space as trace events.
#include "trace_events.h"

#include <quorv/byteorder.h>
#include <quorv/skbuff.h>
#include <trace/skb.h>

namespace {

// Two probes copy a buffer's address and a few plain values into a fixed-size record, and two
// printers turn such a record back into a line of text. The printers work from the record alone
// and do not follow the saved addresses, because the buffer may be gone by the time the trace is
// read. The definitions at the end tie each event to its field table and to a second, textual copy
// of its print format.
struct ftrace_raw_kfree_skb {
	trace_entry ent;
	void *skbaddr;
	unsigned short protocol;  // host order; 0 without a buffer
	void *location;
};
// The 12-byte header and a 4-byte pointer put protocol at 16; its 2 bytes and 2 of padding put
// location at 20, so the record ends at 24.
static_assert(offsetof(ftrace_raw_kfree_skb, protocol) == 16 && sizeof(ftrace_raw_kfree_skb) == 24);

struct ftrace_raw_skb_copy_datagram_iovec {
	trace_entry ent;
	const void *skbaddr;
	int len;
};
static_assert(sizeof(ftrace_raw_skb_copy_datagram_iovec) == 20);

const ftrace_event_field_desc kfree_skb_fields[] = {
	EVENT_FIELD(ftrace_raw_kfree_skb, "void *", skbaddr, 0),
	EVENT_FIELD(ftrace_raw_kfree_skb, "unsigned short", protocol, 0),
	EVENT_FIELD(ftrace_raw_kfree_skb, "void *", location, 0),
};
const ftrace_event_field_desc skb_copy_datagram_iovec_fields[] = {
	EVENT_FIELD(ftrace_raw_skb_copy_datagram_iovec, "const void *", skbaddr, 0),
	EVENT_FIELD(ftrace_raw_skb_copy_datagram_iovec, "int", len, 1),
};

void ftrace_raw_event_kfree_skb(sk_buff *skb, void *location)
{
	event_write<ftrace_raw_kfree_skb> w(&event_kfree_skb);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->skbaddr = skb;
	// The buffer may be null, so the protocol is read only after a check. It is held in network
	// order: IPv4's 0x0800 would load as 8 on little-endian x86, and ntohs makes it 2048, which is
	// what %u prints.
	entry->protocol = skb ? ntohs(skb->protocol) : 0;
	entry->location = location;
	w.commit();
}

print_line_t ftrace_raw_output_kfree_skb(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_kfree_skb>(iter, &event_kfree_skb);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_kfree_skb, "skbaddr=%p protocol=%u location=%p",
				   f->skbaddr, f->protocol, f->location);
}

void ftrace_raw_event_skb_copy_datagram_iovec(const sk_buff *skb, int len)
{
	event_write<ftrace_raw_skb_copy_datagram_iovec> w(&event_skb_copy_datagram_iovec);
	auto *entry = w.rec;
	if (!entry)
		return;
	entry->skbaddr = skb;
	entry->len = len;
	w.commit();
}

print_line_t ftrace_raw_output_skb_copy_datagram_iovec(trace_iterator *iter, int)
{
	auto *f = event_output_record<ftrace_raw_skb_copy_datagram_iovec>(
		iter, &event_skb_copy_datagram_iovec);
	if (!f)
		return TRACE_TYPE_UNHANDLED;
	return event_output_printf(iter, &event_skb_copy_datagram_iovec, "skbaddr=%p len=%d",
				   f->skbaddr, f->len);
}

}  // namespace

extern "C" {

// These strings are not compiled against the record, so a change to a field or to a printer's
// format must be repeated here by hand.
DEFINE_TRACE_EVENT(skb, skb_copy_datagram_iovec, skb_copy_datagram_iovec_fields,
		   "skbaddr=%p len=%d", "REC->skbaddr, REC->len")
DEFINE_TRACE_EVENT(skb, kfree_skb, kfree_skb_fields, "skbaddr=%p protocol=%u location=%p",
		   "REC->skbaddr, REC->protocol, REC->location")

}  // extern "C"
