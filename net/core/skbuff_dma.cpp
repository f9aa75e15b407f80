// A buffer mapped for a device's DMA: its linear part and each of its page fragments, through
// the platform's mapping operations.
#include <quorv/bug.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mm.h>
#include <quorv/skbuff.h>

namespace {
// Maps a buffer so that either all its pieces have a bus address or none does. The addresses are
// kept in the shared info, dma_head for the linear part and dma_maps[i] for frags[i], and
// unmapping reads addresses and sizes back from there. Fragments and linear length must therefore
// stay unchanged between the two calls, and both calls need the same dir.
void unmap_frags(device *dev, sk_buff *skb, int count, dma_data_direction dir)
{
	const dma_map_ops *ops = get_dma_ops(dev);
	skb_shared_info *sp = skb_shinfo(skb);
	for (int i = count - 1; i >= 0; i--)
		ops->unmap_page(dev, sp->dma_maps[i], sp->frags[i].size, dir, nullptr);
}
}  // namespace

extern "C" {
int skb_dma_map(device *dev, sk_buff *skb, dma_data_direction dir)
{
	BUG_ON(dir > DMA_FROM_DEVICE);
	const dma_map_ops *ops = get_dma_ops(dev);
	skb_shared_info *sp = skb_shinfo(skb);
	dma_addr_t map = ops->map_page(dev, virt_to_page(skb->data), (unsigned long)skb->data & ~PAGE_MASK,
				       skb_headlen(skb), dir, nullptr);
	if (dma_mapping_error(dev, map))
		return -ENOMEM;
	sp->dma_head = map;
	for (int i = 0; i < sp->nr_frags; i++) {
		skb_frag_t *fp = &sp->frags[i];
		map = ops->map_page(dev, fp->page, fp->page_offset, fp->size, dir, nullptr);
		if (dma_mapping_error(dev, map)) {
			// Mapping i failed and was not stored, so only i - 1 down to 0 are undone: a failure
			// at i = 2 unmaps 1 and 0, then the head.
			unmap_frags(dev, skb, i, dir);
			ops->unmap_page(dev, sp->dma_head, skb_headlen(skb), dir, nullptr);
			return -ENOMEM;
		}
		sp->dma_maps[i] = map;
	}
	return 0;
}
EXPORT_SYMBOL(skb_dma_map);

void skb_dma_unmap(device *dev, sk_buff *skb, dma_data_direction dir)
{
	const dma_map_ops *ops = get_dma_ops(dev);
	ops->unmap_page(dev, skb_shinfo(skb)->dma_head, skb_headlen(skb), dir, nullptr);
	unmap_frags(dev, skb, skb_shinfo(skb)->nr_frags, dir);
}
EXPORT_SYMBOL(skb_dma_unmap);
}
