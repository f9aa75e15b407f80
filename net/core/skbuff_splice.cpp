// Splicing a socket buffer's bytes into a pipe: the linear part is copied into the socket's
// send page (pages of the buffer's head are not whole pages of their own), fragment pages go
// as they are with one more reference each.
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/splice.h>
#include <quorv/string.h>

namespace {

struct collector {
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	int nr = 0;
	bool full() const { return nr == PIPE_BUFFERS; }
	void add(page *pg, unsigned int off, unsigned int len)
	{
		pages[nr] = pg;
		partial[nr].offset = off;
		partial[nr].len = len;
		partial[nr].private_ = 0;
		nr++;
	}
};

// Copies up to `len` bytes from `from` into the socket's send page (a fresh one when fewer
// than 64 bytes are left and fewer than needed); 0 when no page can be had.
unsigned int copy_linear(collector &c, sock *sk, const u8 *from, unsigned int len)
{
	page *pg = sk->sk_sndmsg_page;
	unsigned int off = sk->sk_sndmsg_off;
	if (!pg || (PAGE_SIZE - off < 64 && PAGE_SIZE - off < len)) {
		page *fresh = alloc_pages(sk->sk_allocation, 0);
		if (!fresh)
			return 0;
		if (pg)
			put_page(pg);
		sk->sk_sndmsg_page = pg = fresh;
		sk->sk_sndmsg_off = off = 0;
	}
	unsigned int n = min_t(unsigned int, len, (unsigned int)PAGE_SIZE - off);
	memcpy((u8 *)page_address(pg) + off, from, n);
	get_page(pg);
	c.add(pg, off, n);
	sk->sk_sndmsg_off = off + n;
	return n;
}

// Collects the bytes [*offset, *offset + *len) of one buffer and of its fragment list; false
// when collection must stop (pipe full, no page).
bool collect(collector &c, sk_buff *skb, sock *sk, unsigned int *offset, unsigned int *len)
{
	unsigned int head = skb_headlen(skb);
	while (*len && *offset < head && !c.full()) {
		unsigned int n = copy_linear(c, sk, skb->data + *offset, min(*len, head - *offset));
		if (!n)
			return false;
		*offset += n;
		*len -= n;
	}
	*offset = *offset >= head ? *offset - head : 0;
	const skb_shared_info *shi = skb_shinfo(skb);
	for (unsigned int i = 0; i < shi->nr_frags && *len; i++) {
		const skb_frag_t *f = &shi->frags[i];
		if (*offset >= f->size) {
			*offset -= f->size;
			continue;
		}
		if (c.full())
			return false;
		unsigned int n = min(*len, f->size - *offset);
		get_page(f->page);
		c.add(f->page, f->page_offset + *offset, n);
		*offset = 0;
		*len -= n;
	}
	for (sk_buff *frag = shi->frag_list; frag && *len; frag = frag->next) {
		if (*offset >= frag->len) {
			*offset -= frag->len;
			continue;
		}
		if (!collect(c, frag, sk, offset, len))
			return false;
	}
	return !c.full();
}

// The pages stay the socket's and the buffers' too: no reader may take one over.
void sock_pipe_buf_release(pipe_inode_info *, pipe_buffer *buf) { put_page(buf->page); }
void sock_pipe_buf_get(pipe_inode_info *, pipe_buffer *buf) { get_page(buf->page); }
int sock_pipe_buf_steal(pipe_inode_info *, pipe_buffer *) { return 1; }

}  // namespace

extern "C" {

const pipe_buf_operations sock_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = sock_pipe_buf_release,
	.steal = sock_pipe_buf_steal,
	.get = sock_pipe_buf_get,
};

int skb_splice_bits(sk_buff *skb, unsigned int offset, pipe_inode_info *pipe, unsigned int tlen, unsigned int flags)
{
	collector c;
	sock *sk = skb->sk;
	collect(c, skb, sk, &offset, &tlen);
	if (!c.nr)
		return 0;
	splice_pipe_desc spd = {
		.pages = c.pages,
		.partial = c.partial,
		.nr_pages = c.nr,
		.flags = flags,
		.ops = &sock_pipe_buf_ops,
		.spd_release = spd_release_page,
	};
	// The pipe may sleep for room: let the socket's backlog in meanwhile.
	release_sock(sk);
	ssize_t ret = splice_to_pipe(pipe, &spd);
	lock_sock(sk);
	return (int)ret;
}
}
