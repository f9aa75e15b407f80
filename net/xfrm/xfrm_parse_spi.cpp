// Where an IPsec header keeps its SPI and sequence number: read by the input loop and by the
// audit records that name a packet's own.
#include <quorv/byteorder.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>

int xfrm_parse_spi(sk_buff *skb, u8 nexthdr, __be32 *spi, __be32 *seq)
{
	int offset, offset_seq, hlen;
	switch (nexthdr) {
	case 51:
		hlen = 12;
		offset = 4;
		offset_seq = 8;
		break;
	case 50:
		hlen = 8;
		offset = 0;
		offset_seq = 4;
		break;
	case 108:
		if (!pskb_may_pull(skb, 4))
			return -EINVAL;
		*spi = htonl(ntohs(*reinterpret_cast<__be16 *>(skb->data + 2)));
		*seq = 0;
		return 0;
	default:
		return 1;
	}
	if (!pskb_may_pull(skb, hlen))
		return -EINVAL;
	memcpy(spi, skb->data + offset, 4);
	memcpy(seq, skb->data + offset_seq, 4);
	return 0;
}
