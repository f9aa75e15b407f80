// Splicing through the page cache: file pages handed to a pipe by reference, and pipe buffers
// written into file pages.
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/splice.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

extern "C" {

int page_cache_pipe_buf_confirm(pipe_inode_info *, pipe_buffer *buf)
{
	page *pg = buf->page;
	if (PageUptodate(pg))
		return 0;
	int err = 0;
	lock_page(pg);
	if (!pg->mapping)
		err = -ENODATA;  // truncated meanwhile
	else if (!PageUptodate(pg))
		err = -EIO;
	unlock_page(pg);
	return err;
}

int page_cache_pipe_buf_steal(pipe_inode_info *pipe, pipe_buffer *buf)
{
	page *pg = buf->page;
	lock_page(pg);
	address_space *mapping = pg->mapping;
	if (!mapping) {
		unlock_page(pg);
		return 1;
	}
	WARN_ON(!PageUptodate(pg));
	wait_on_page_writeback(pg);
	if (PagePrivate(pg) && !try_to_release_page(pg, GFP_KERNEL)) {
		unlock_page(pg);
		return 1;
	}
	remove_from_page_cache(pg);
	if (pg->mapping) {
		unlock_page(pg);
		return 1;
	}
	buf->flags |= PIPE_BUF_FLAG_LRU;
	(void)pipe;
	return 0;
}

const pipe_buf_operations page_cache_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = page_cache_pipe_buf_confirm,
	.release = page_cache_pipe_buf_release,
	.steal = page_cache_pipe_buf_steal,
	.get = generic_pipe_buf_get,
};

}  // extern "C"

namespace {

ssize_t __generic_file_splice_read(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	address_space *mapping = in->f_mapping;
	unsigned int loff, nr_pages, req_pages;
	page *pages[PIPE_BUFFERS];
	partial_page partial[PIPE_BUFFERS];
	page *pg;
	pgoff_t index, end_index;
	loff_t isize;
	int error;
	unsigned int page_nr, spd_pages;
	splice_pipe_desc spd = {
		.pages = pages,
		.partial = partial,
		.flags = flags,
		.ops = &page_cache_pipe_buf_ops,
		.spd_release = spd_release_page,
	};

	index = (pgoff_t)(*ppos >> PAGE_SHIFT);
	loff = (unsigned int)(*ppos & (PAGE_SIZE - 1));
	req_pages = (unsigned int)((len + loff + PAGE_SIZE - 1) >> PAGE_SHIFT);
	nr_pages = min_t(unsigned int, req_pages, PIPE_BUFFERS);

	spd.nr_pages = (int)find_get_pages_contig(mapping, index, nr_pages, pages);
	index += (pgoff_t)spd.nr_pages;

	if ((unsigned int)spd.nr_pages < nr_pages)
		page_cache_sync_readahead(mapping, &in->f_ra, in, index, req_pages - (unsigned int)spd.nr_pages);

	error = 0;
	while ((unsigned int)spd.nr_pages < nr_pages) {
		pg = find_get_page(mapping, index);
		if (!pg) {
			pg = page_cache_alloc_cold(mapping);
			if (!pg)
				break;
			error = add_to_page_cache_lru(pg, mapping, index, mapping_gfp_mask(mapping));
			if (unlikely(error)) {
				page_cache_release(pg);
				if (error == -EEXIST)
					continue;
				break;
			}
			// A new page comes back locked.
			unlock_page(pg);
		}
		pages[spd.nr_pages++] = pg;
		index++;
	}

	// Record the part of each page to queue; stop at the end of the file.
	index = (pgoff_t)(*ppos >> PAGE_SHIFT);
	nr_pages = (unsigned int)spd.nr_pages;
	spd.nr_pages = 0;
	for (page_nr = 0; page_nr < nr_pages; page_nr++) {
		unsigned int this_len;
		if (!len)
			break;
		this_len = (unsigned int)min_t(size_t, len, PAGE_SIZE - loff);
		pg = pages[page_nr];

		if (PageReclaim(pg))
			page_cache_async_readahead(mapping, &in->f_ra, in, pg, index, req_pages - page_nr);

		if (!PageUptodate(pg)) {
			lock_page(pg);
			if (!pg->mapping) {
				// Truncated: look it up again or make a new one.
				unlock_page(pg);
				pg = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
				if (!pg) {
					error = -ENOMEM;
					break;
				}
				page_cache_release(pages[page_nr]);
				pages[page_nr] = pg;
			}
			if (PageUptodate(pg)) {
				unlock_page(pg);
				goto fill_it;
			}
			error = mapping->a_ops->readpage(in, pg);
			if (unlikely(error)) {
				if (error == AOP_TRUNCATED_PAGE)
					error = 0;
				break;
			}
		}
fill_it:
		isize = i_size_read(mapping->host);
		end_index = (pgoff_t)((isize - 1) >> PAGE_SHIFT);
		if (unlikely(!isize || index > end_index))
			break;
		if (end_index == index) {
			unsigned int plen = (unsigned int)(((isize - 1) & (PAGE_SIZE - 1)) + 1);
			if (plen <= loff)
				break;
			this_len = min(this_len, plen - loff);
			len = this_len;
		}
		partial[page_nr].offset = loff;
		partial[page_nr].len = this_len;
		partial[page_nr].private_ = 0;
		len -= this_len;
		loff = 0;
		spd.nr_pages++;
		index++;
	}

	spd_pages = (unsigned int)spd.nr_pages;
	while (page_nr < nr_pages)
		page_cache_release(pages[page_nr++]);
	in->f_ra.prev_pos = (loff_t)index << PAGE_SHIFT;

	if (spd_pages)
		return splice_to_pipe(pipe, &spd);
	return error;
}

}  // namespace

extern "C" {

ssize_t generic_file_splice_read(file *in, loff_t *ppos, pipe_inode_info *pipe, size_t len, unsigned int flags)
{
	loff_t isize = i_size_read(in->f_mapping->host);
	if (unlikely(*ppos >= isize))
		return 0;
	loff_t left = isize - *ppos;
	if (unlikely(left < (loff_t)len))
		len = (size_t)left;
	ssize_t ret = __generic_file_splice_read(in, ppos, pipe, len, flags);
	if (ret > 0) {
		*ppos += ret;
		if (!(in->f_flags & O_NOATIME))
			touch_atime(in->f_path.mnt, in->f_path.dentry);
	}
	return ret;
}

int pipe_to_file(pipe_inode_info *pipe, pipe_buffer *buf, splice_desc *sd)
{
	file *f = sd->u.file;
	address_space *mapping = f->f_mapping;
	page *pg;
	void *fsdata;
	int ret = buf->ops->confirm(pipe, buf);
	if (unlikely(ret))
		return ret;

	unsigned int offset = (unsigned int)(sd->pos & (PAGE_SIZE - 1));
	unsigned int this_len = sd->len;
	if (this_len + offset > PAGE_SIZE)
		this_len = (unsigned int)PAGE_SIZE - offset;

	ret = pagecache_write_begin(f, mapping, sd->pos, this_len, AOP_FLAG_UNINTERRUPTIBLE, &pg, &fsdata);
	if (unlikely(ret))
		return ret;
	if (buf->page != pg) {
		char *src = static_cast<char *>(buf->ops->map(pipe, buf, 1));
		char *dst = static_cast<char *>(kmap_atomic(pg, KM_USER1));
		memcpy(dst + offset, src + buf->offset, this_len);
		kunmap_atomic(dst, KM_USER1);
		buf->ops->unmap(pipe, buf, src);
	}
	return pagecache_write_end(f, mapping, sd->pos, this_len, this_len, pg, fsdata);
}

ssize_t generic_file_splice_write(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	address_space *mapping = out->f_mapping;
	inode *inode = mapping->host;
	splice_desc sd = {};
	sd.total_len = (unsigned int)len;
	sd.flags = flags;
	sd.pos = *ppos;
	sd.u.file = out;
	ssize_t ret;

	pipe_lock(pipe);
	splice_from_pipe_begin(&sd);
	do {
		ret = splice_from_pipe_next(pipe, &sd);
		if (ret <= 0)
			break;
		mutex_lock(&inode->i_mutex);
		ret = file_remove_suid(out);
		if (!ret) {
			file_update_time(out);
			ret = splice_from_pipe_feed(pipe, &sd, pipe_to_file);
		}
		mutex_unlock(&inode->i_mutex);
	} while (ret > 0);
	splice_from_pipe_end(pipe, &sd);
	pipe_unlock(pipe);

	if (sd.num_spliced)
		ret = (ssize_t)sd.num_spliced;
	if (ret > 0) {
		int err = generic_write_sync(out, *ppos, ret);
		if (err)
			ret = err;
		else
			*ppos += ret;
		balance_dirty_pages_ratelimited_nr(mapping, (unsigned long)((ret + PAGE_SIZE - 1) >> PAGE_SHIFT));
	}
	return ret;
}

}  // extern "C"
