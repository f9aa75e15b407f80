// Copies of received buffers into a reader's pinned pages through a DMA channel: the same walk
// as the CPU copy (the linear part, the page fragments, the chained buffers), each piece handed
// to the engine; the last cookie says when all of it has landed.
#include <quorv/dmaengine.h>
#include <quorv/errno.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>

extern "C" {

int dma_skb_copy_datagram_iovec(dma_chan *chan, sk_buff *skb, int offset, iovec *to, size_t len,
				dma_pinned_list *pinned_list)
{
	int start = (int)skb_headlen(skb);
	int copy = start - offset;
	dma_cookie_t cookie = 0;

	if (copy > 0) {
		if ((size_t)copy > len)
			copy = (int)len;
		cookie = dma_memcpy_to_iovec(chan, to, pinned_list, skb->data + offset, (size_t)copy);
		if (cookie < 0)
			return -EFAULT;
		len -= (size_t)copy;
		offset += copy;
	}
	skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; len && i < shinfo->nr_frags; i++) {
		skb_frag_t *frag = &shinfo->frags[i];
		int end = start + (int)frag->size;
		copy = end - offset;
		if (copy > 0) {
			if ((size_t)copy > len)
				copy = (int)len;
			cookie = dma_memcpy_pg_to_iovec(chan, to, pinned_list, frag->page,
							frag->page_offset + (unsigned)(offset - start), (size_t)copy);
			if (cookie < 0)
				return -EFAULT;
			len -= (size_t)copy;
			offset += copy;
		}
		start = end;
	}
	for (sk_buff *frag_iter = shinfo->frag_list; len && frag_iter; frag_iter = frag_iter->next) {
		int end = start + (int)frag_iter->len;
		copy = end - offset;
		if (copy > 0) {
			if ((size_t)copy > len)
				copy = (int)len;
			cookie = dma_skb_copy_datagram_iovec(chan, frag_iter, offset - start, to, (size_t)copy,
							     pinned_list);
			if (cookie < 0)
				return -EFAULT;
			len -= (size_t)copy;
			offset += copy;
		}
		start = end;
	}
	// More asked for than the buffer holds.
	if (len)
		return -EFAULT;
	skb->dma_cookie = cookie;
	return cookie;
}

}  // extern "C"
