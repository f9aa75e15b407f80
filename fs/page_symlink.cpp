// Symbolic links whose target text lives in the first page of the inode's page cache.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/highmem.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/string.h>

namespace {
// Stores a link's target through the mapping's write operations and reads it back through the page
// cache. Reading goes through page_getlink, which hands out the text in a mapped, referenced page;
// whoever receives that page must unmap and release it. For a followed link, the page travels as
// the cookie from page_follow_link_light to page_put_link.
int link_filler(void *data, page *pg)
{
	return static_cast<address_space *>(data)->a_ops->readpage(nullptr, pg);
}

// Page 0 of the link, mapped, its text terminated within the page; the page through *ppage.
char *page_getlink(dentry *dentry, page **ppage)
{
	address_space *mapping = dentry->d_inode->i_mapping;
	page *pg = read_cache_page(mapping, 0, link_filler, mapping);
	if (IS_ERR(pg))
		return static_cast<char *>(ERR_CAST(pg));
	*ppage = pg;
	char *kaddr = static_cast<char *>(kmap(pg));
	loff_t size = i_size_read(dentry->d_inode);
	// A size of 10 puts the terminator at index 10; with 4096-byte pages, a size of 5000 is cut
	// off at index 4095.
	kaddr[size < PAGE_SIZE - 1 ? (size_t)size : PAGE_SIZE - 1] = '\0';
	return kaddr;
}
}  // namespace

extern "C" {

// Here len counts the terminator, which is not stored: "abc" comes with len 4 and 3 bytes are
// written. The reader adds the terminator again.
int __page_symlink(inode *inode, const char *symname, int len, int nofs)
{
	address_space *mapping = inode->i_mapping;
	unsigned flags = AOP_FLAG_UNINTERRUPTIBLE;
	if (nofs)
		flags |= AOP_FLAG_NOFS;
	// The target and its terminator must fit the one page.
	if (len <= 0 || (unsigned)len > PAGE_SIZE)
		return -ENAMETOOLONG;
	int err;
	page *pg;
	void *fsdata;
retry:
	err = pagecache_write_begin(nullptr, mapping, 0, (unsigned)len - 1, flags, &pg, &fsdata);
	if (err)
		return err;
	{
		char *kaddr = static_cast<char *>(kmap_atomic(pg, KM_USER0));
		memcpy(kaddr, symname, (size_t)len - 1);
		kunmap_atomic(kaddr, KM_USER0);
	}
	err = pagecache_write_end(nullptr, mapping, 0, (unsigned)len - 1, (unsigned)len - 1, pg, fsdata);
	if (err < 0)
		return err;
	// A short copy starts over from offset 0 with the whole text.
	if (err < len - 1)
		goto retry;
	mark_inode_dirty(inode);
	return 0;
}

int page_symlink(inode *inode, const char *symname, int len)
{
	// If the mapping may not allocate with GFP_FS, the write must not either, or reclaim could
	// re-enter the file system.
	return __page_symlink(inode, symname, len, !(mapping_gfp_mask(inode->i_mapping) & GFP_FS));
}

void *page_follow_link_light(dentry *dentry, nameidata *nd)
{
	page *pg = nullptr;
	char *s = page_getlink(dentry, &pg);
	// After a failed read, s holds the error and pg is still null, so page_put_link has nothing to
	// release. Otherwise the page stays mapped while the text is in use.
	nd_set_link(nd, s);
	return pg;
}

void page_put_link(dentry *, nameidata *nd, void *cookie)
{
	page *pg = static_cast<page *>(cookie);
	if (pg) {
		kunmap(pg);
		page_cache_release(pg);
	}
	(void)nd;
}

int page_readlink(dentry *dentry, char __user *buffer, int buflen)
{
	page *pg = nullptr;
	char *s = page_getlink(dentry, &pg);
	int res = vfs_readlink(dentry, buffer, buflen, s);
	if (pg) {
		kunmap(pg);
		page_cache_release(pg);
	}
	return res;
}
EXPORT_SYMBOL(page_readlink);

const inode_operations page_symlink_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = page_follow_link_light,
	.put_link = page_put_link,
};
}
