// Shaping a buffer's linear data: moving its start and end within the data area, with the
// report and stop of a write outside it.
#include <asm/checksum.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>

namespace {
// Moves data and tail inside the area from head to end and keeps len in step, without moving a
// payload byte. skb_push and skb_pull work at the front, skb_put and skb_trim at the tail, which
// is the end of the data only while nothing is paged. Growth changes the pointers before it checks
// them, so the report prints the overrun state, and BUG follows.
void print_skb_panic(const char *which, sk_buff *skb, int sz, void *here)
{
	printk(KERN_EMERG "%s: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n",
	       which, here, skb->len, sz, skb->head, skb->data, (unsigned long)skb->tail,
	       (unsigned long)skb->end, skb->dev ? skb->dev->name : "<NULL>");
}
}

extern "C" {
void skb_under_panic(sk_buff *skb, int sz, void *here)
{
	print_skb_panic("skb_under_panic", skb, sz, here);
	BUG();
}

void skb_over_panic(sk_buff *skb, int sz, void *here)
{
	print_skb_panic("skb_over_panic", skb, sz, here);
	BUG();
}

unsigned char *skb_push(sk_buff *skb, unsigned int len)
{
	skb->data -= len;
	skb->len += len;
	if (unlikely(skb->data < skb->head))
		skb_under_panic(skb, (int)len, __builtin_return_address(0));
	return skb->data;
}
EXPORT_SYMBOL(skb_push);

unsigned char *skb_put(sk_buff *skb, unsigned int len)
{
	BUG_ON(skb_is_nonlinear(skb));
	unsigned char *old = skb->tail;
	skb->tail += len;
	skb->len += len;
	if (unlikely(skb->tail > skb->end))
		skb_over_panic(skb, (int)len, __builtin_return_address(0));
	return old;
}
EXPORT_SYMBOL(skb_put);

unsigned char *skb_pull(sk_buff *skb, unsigned int len)
{
	// More than the whole buffer is refused with null and no change, while cutting into the paged
	// part is a BUG.
	if (len > skb->len)
		return nullptr;
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	return skb->data += len;
}
EXPORT_SYMBOL(skb_pull);

unsigned char *skb_pull_rcsum(sk_buff *skb, unsigned int len)
{
	BUG_ON(len > skb->len);
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	// csum covers the bytes from data on, so the sum of the removed ones is subtracted while data
	// still points at them.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_sub(skb->csum, csum_partial(skb->data, (int)len, 0));
	return skb->data += len;
}

void skb_trim(sk_buff *skb, unsigned int len)
{
	if (skb->len <= len)
		return;
	if (skb_is_nonlinear(skb)) {
		WARN_ON(1);
		return;
	}
	skb->len = len;
	skb->tail = skb->data + len;
}

}
