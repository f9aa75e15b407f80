// Host stand-in for the fast user-page lookup: the test's own memory is the pages of one file,
// the page at address n * 4096 being its page n, so shared futex keys name that file. The
// first page faults, as in the user-copy stand-in. The file is never freed: dropping its last
// reference is a test fault. Its pages are locked only by lookups, never for long.
#include "user_file_pages_host.h"
#include "host_kernel.h"

#include <map>
#include <mutex>
#include <thread>

#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>

namespace {
std::mutex lock;  // waiters are host threads
inode backing_file;
std::map<unsigned long, page *> descriptors;  // by file index, never freed
std::map<unsigned long, unsigned long> aliases;  // address page -> the page it shows

void user_file_pages_reset()
{
	std::lock_guard<std::mutex> guard(lock);
	backing_file.i_count.counter = 1;
	backing_file.i_data.host = &backing_file;
	backing_file.i_mapping = &backing_file.i_data;
	aliases.clear();
}
HOST_RESET_HOOK(user_file_pages_reset);

page *descriptor(unsigned long index)
{
	page *&pg = descriptors[index];
	if (!pg) {
		pg = new page{};
		pg->_count.counter = 1;  // the stand-in's own, so that a lookup's put never frees it
		pg->mapping = &backing_file.i_data;
		pg->index = index;
	}
	return pg;
}
}  // namespace

inode *host_user_file(void) { return &backing_file; }

void host_user_page_alias(const void *addr, const void *target)
{
	std::lock_guard<std::mutex> guard(lock);
	aliases[(unsigned long)addr >> PAGE_SHIFT] = (unsigned long)target >> PAGE_SHIFT;
}

extern "C" {
int __get_user_pages_fast(unsigned long start, int nr_pages, int, page **pages)
{
	if (start < PAGE_SIZE)
		return 0;
	std::lock_guard<std::mutex> guard(lock);
	for (int i = 0; i < nr_pages; i++) {
		unsigned long index = (start >> PAGE_SHIFT) + (unsigned long)i;
		auto alias = aliases.find(index);
		pages[i] = descriptor(alias != aliases.end() ? alias->second : index);
		get_page(pages[i]);
	}
	return nr_pages;
}

int get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages)
{
	int nr = __get_user_pages_fast(start, nr_pages, write, pages);
	return nr ? nr : -EFAULT;
}

// The page lock, held only for a moment by a lookup: waiting means spinning.
void __lock_page(page *pg)
{
	while (TestSetPageLocked(pg))
		std::this_thread::yield();
}

void unlock_page(page *pg) { ClearPageLocked(pg); }

void iput(inode *inode)
{
	BUG_ON(inode != &backing_file);
	BUG_ON(__atomic_sub_fetch(&inode->i_count.counter, 1, __ATOMIC_SEQ_CST) <= 0);
}
}
