// /proc/ioports and /proc/iomem: the resource trees in pre-order, indented by depth. Apart
// from the trees so that their users do not pull in /proc.
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>

namespace {

// Caps the indentation, not the listing: r_show stops counting parents at five, so a resource
// nested deeper still prints, with the same ten spaces as one at depth five.
constexpr int max_iores_level = 5;

// Pre-order step without a stack: first child, else sibling, else up until an ancestor has a
// sibling. The climb ends at a node without a parent, whose null sibling ends the walk.
resource *r_successor(resource *p)
{
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

void *r_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return r_successor(static_cast<resource *>(v));
}

// Replays *pos steps from the root's first child, so the root itself is not listed. The read lock
// taken here is held across r_next and r_show until r_stop drops it, even when the result is null.
void *r_start(seq_file *m, loff_t *pos)
{
	auto *root = static_cast<resource *>(m->private_);
	read_lock(&resource_lock);
	resource *p = root->child;
	// r_next advances l itself, so the loop header has no increment.
	for (loff_t l = 0; p && l < *pos;)
		p = static_cast<resource *>(r_next(m, p, &l));
	return p;
}

void r_stop(seq_file *, void *) { read_unlock(&resource_lock); }

int r_show(seq_file *m, void *v)
{
	auto *root = static_cast<resource *>(m->private_);
	auto *r = static_cast<resource *>(v);
	int width = root->end < 0x10000 ? 4 : 8;
	int depth = 0;
	// A direct child of the root gets depth 0, its own child depth 1 and thus two spaces.
	for (resource *p = r; depth < max_iores_level; depth++, p = p->parent)
		if (!p->parent || p->parent == root)
			break;
	seq_printf(m, "%*s%0*llx-%0*llx : %s\n", depth * 2, "", width, (unsigned long long)r->start,
		   width, (unsigned long long)r->end, r->name ? r->name : "<BAD>");
	return 0;
}

const seq_operations resource_op = {
	.start = r_start,
	.stop = r_stop,
	.next = r_next,
	.show = r_show,
};

int resource_open(file *file, resource *root)
{
	int res = seq_open(file, &resource_op);
	// private_data holds the seq_file only after seq_open has succeeded.
	if (!res)
		static_cast<seq_file *>(file->private_data)->private_ = root;
	return res;
}

int ioports_open(inode *, file *file) { return resource_open(file, &ioport_resource); }
int iomem_open(inode *, file *file) { return resource_open(file, &iomem_resource); }

const file_operations proc_ioports_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ioports_open,
	.release = seq_release,
};

const file_operations proc_iomem_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = iomem_open,
	.release = seq_release,
};

int __init ioresources_init(void)
{
	proc_create("ioports", 0, nullptr, &proc_ioports_operations);
	proc_create("iomem", 0, nullptr, &proc_iomem_operations);
	return 0;
}
__initcall(ioresources_init);

}  // namespace
