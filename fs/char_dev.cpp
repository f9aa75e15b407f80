// Character device registry: reserved number ranges by major, the driver objects attached to
// them, and the open that hands a character special file over to its driver.
#include <quorv/cdev.h>

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/kobj_map.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/ve.h>

namespace {

// One reserved range: minors baseminor to baseminor + minorct - 1 of a major. The chains in
// chrdevs are sorted by major and then by baseminor. cdev is set only by __register_chrdev, which
// is how __unregister_chrdev knows that there is a driver object to delete.
struct char_device_struct {
	char_device_struct *next;
	unsigned int major;
	unsigned int baseminor;
	int minorct;
	char name[64];
	struct cdev *cdev;
};

struct kobj_map *cdev_map;
// Guards the chains in chrdevs, and is also handed to cdev_map as its lock.
DEFINE_MUTEX(chrdevs_lock);
char_device_struct *chrdevs[CHRDEV_MAJOR_HASH_SIZE];
// Guards each inode's i_cdev together with its link in the list of the cdev it points to; the two
// must change together.
DEFINE_SPINLOCK(cdev_lock);

int major_to_index(unsigned int major) { return major % CHRDEV_MAJOR_HASH_SIZE; }

char_device_struct *__register_chrdev_region(unsigned int major, unsigned int baseminor, int minorct,
					     const char *name)
{
	char_device_struct *cd, **cp;
	int ret = 0;

	cd = (char_device_struct *)kzalloc(sizeof(*cd), GFP_KERNEL);
	if (!cd)
		return ERR_PTR(-ENOMEM);

	mutex_lock(&chrdevs_lock);
	if (major == 0) {
		int i;
		// Major 0 asks for a free one. Only an empty bucket counts as free, searched from the top
		// down, so the major found equals its index and shares its chain with no one; bucket 0 is
		// never handed out.
		for (i = CHRDEV_MAJOR_HASH_SIZE - 1; i > 0; i--)
			if (!chrdevs[i])
				break;
		if (i == 0) {
			ret = -EBUSY;
			goto out;
		}
		major = i;
	}

	cd->major = major;
	cd->baseminor = baseminor;
	cd->minorct = minorct;
	strlcpy(cd->name, name, sizeof(cd->name));

	// Stops at the first entry that sorts after the new range or overlaps it. With minors 0-9 and
	// 20-29 taken, a request for 15-24 passes the first and stops at the second, where 20 <= 24
	// and 15 <= 29 give -EBUSY. A request for 10-19 stops there too but is linked in between.
	for (cp = &chrdevs[major_to_index(major)]; *cp; cp = &(*cp)->next) {
		if ((*cp)->major > major ||
		    ((*cp)->major == major &&
		     ((*cp)->baseminor >= baseminor || (*cp)->baseminor + (*cp)->minorct > baseminor)))
			break;
	}
	if (*cp && (*cp)->major == major) {
		unsigned int old_min = (*cp)->baseminor;
		unsigned int old_max = (*cp)->baseminor + (*cp)->minorct - 1;
		unsigned int new_min = baseminor;
		unsigned int new_max = baseminor + minorct - 1;
		if (new_min <= old_max && old_min <= new_max) {
			ret = -EBUSY;
			goto out;
		}
	}
	cd->next = *cp;
	*cp = cd;
	mutex_unlock(&chrdevs_lock);
	return cd;
out:
	mutex_unlock(&chrdevs_lock);
	kfree(cd);
	return ERR_PTR(ret);
}

// Matches the exact range that was registered, not a part of it. The entry is unlinked and left to
// the caller to free; no match gives nullptr, which kfree accepts.
char_device_struct *__unregister_chrdev_region(unsigned major, unsigned baseminor, int minorct)
{
	char_device_struct *cd = nullptr, **cp;
	int i = major_to_index(major);

	mutex_lock(&chrdevs_lock);
	for (cp = &chrdevs[i]; *cp; cp = &(*cp)->next)
		if ((*cp)->major == major && (*cp)->baseminor == baseminor && (*cp)->minorct == minorct)
			break;
	if (*cp) {
		cd = *cp;
		*cp = cd->next;
	}
	mutex_unlock(&chrdevs_lock);
	return cd;
}

// The pieces of [from, from + count) that lie within one major each; false on a range that
// runs past the last device number.
bool region_valid(u32 from, unsigned count)
{
	return count && (u64)from + count - 1 <= 0xffffffffull;
}

u32 next_piece(u32 n, u64 to)
{
	// A range from the last minor of major 5 with a count of 2 is cut into that one minor and
	// minor 0 of major 6. The sum is 64 bits wide, so the end of the last major does not wrap
	// before the comparison.
	u64 next = (u64)(MAJOR(n) + 1) << MINORBITS;
	return (u32)(next > to ? to : next);
}

cdev *cdev_get(cdev *p)
{
	// Takes two references, on the module and on the object, in that order, so that the code
	// behind the object stays loaded. If the object is dying the module reference is given back.
	module *owner = p->owner;
	if (!try_module_get(owner))
		return nullptr;
	// A dying object (count already 0) is not revived.
	int c = __atomic_load_n(&p->kobj.kref.refcount.counter, __ATOMIC_SEQ_CST);
	do {
		if (c == 0) {
			module_put(owner);
			return nullptr;
		}
	} while (!__atomic_compare_exchange_n(&p->kobj.kref.refcount.counter, &c, c + 1, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
	return p;
}

}  // namespace

extern "C" void cdev_put(cdev *p)
{
	if (p) {
		// Read first, because kobject_put may free the object.
		module *owner = p->owner;
		kobject_put(&p->kobj);
		module_put(owner);
	}
}

namespace {

// Inodes hold no reference on their cdev, so a cdev being released must clear each i_cdev that
// still points to it, or a later open would follow a dangling pointer.
void cdev_purge(cdev *cdev)
{
	spin_lock(&cdev_lock);
	while (!list_empty(&cdev->list)) {
		inode *inode = container_of(cdev->list.next, struct inode, i_devices);
		list_del_init(&inode->i_devices);
		inode->i_cdev = nullptr;
	}
	spin_unlock(&cdev_lock);
}

void cdev_default_release(kobject *kobj) { cdev_purge(container_of(kobj, cdev, kobj)); }

void cdev_dynamic_release(kobject *kobj)
{
	cdev *p = container_of(kobj, cdev, kobj);
	cdev_purge(p);
	kfree(p);
}

kobj_type ktype_cdev_default = {
	.release = cdev_default_release,
	.sysfs_ops = nullptr,
	.default_attrs = nullptr,
};

kobj_type ktype_cdev_dynamic = {
	.release = cdev_dynamic_release,
	.sysfs_ops = nullptr,
	.default_attrs = nullptr,
};

kobject *exact_match(u32, int *, void *data) { return &((cdev *)data)->kobj; }

int exact_lock(u32, void *data) { return cdev_get((cdev *)data) ? 0 : -1; }

kobject *base_probe(u32 dev, int *, void *)
{
	// Module loading serves host tasks only.
	if (!ve_is_super(get_exec_env()))
		return nullptr;
	// A positive result means that the request by major and minor failed, so the name with the
	// major alone is tried.
	if (request_module("char-major-%d-%d", MAJOR(dev), MINOR(dev)) > 0)
		request_module("char-major-%d", MAJOR(dev));
	return nullptr;
}

} // namespace

int register_chrdev_region(u32 from, unsigned count, const char *name)
{
	if (!region_valid(from, count))
		return -EINVAL;
	// 64 bits, since a range that includes the last device number ends at 2^32. next is then cut
	// to 0, which would restart the loop from the first device if it were not tested below.
	u64 to = (u64)from + count;
	u32 n, next;
	for (n = from; n < to; n = next) {
		next = next_piece(n, to);
		char_device_struct *cd = __register_chrdev_region(MAJOR(n), MINOR(n), next - n, name);
		if (IS_ERR(cd)) {
			// Undoes the pieces before the failed one by walking the same range again up to n, so
			// that each cut falls where it did before.
			to = n;
			for (n = from; n < to; n = next) {
				next = next_piece(n, to);
				kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
			}
			return (int)PTR_ERR(cd);
		}
		if (next == 0)  // the last device number was reserved
			break;
	}
	return 0;
}
EXPORT_SYMBOL(register_chrdev_region);

int alloc_chrdev_region(u32 *dev, unsigned baseminor, unsigned count, const char *name)
{
	// The count is compared with the room left after baseminor, so no sum can overflow and the
	// range stays within one major.
	if (!count || baseminor > MINORMASK || count > MINORMASK + 1 - baseminor)
		return -EINVAL;
	char_device_struct *cd = __register_chrdev_region(0, baseminor, count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);
	*dev = MKDEV(cd->major, cd->baseminor);
	return 0;
}
EXPORT_SYMBOL(alloc_chrdev_region);

void unregister_chrdev_region(u32 from, unsigned count)
{
	if (!region_valid(from, count))
		return;
	u64 to = (u64)from + count;
	u32 n, next;
	for (n = from; n < to; n = next) {
		next = next_piece(n, to);
		kfree(__unregister_chrdev_region(MAJOR(n), MINOR(n), next - n));
		if (next == 0)
			break;
	}
}
EXPORT_SYMBOL(unregister_chrdev_region);

int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const file_operations *fops)
{
	if (!count || major > (0xffffffffu >> MINORBITS) || baseminor > MINORMASK ||
	    count > MINORMASK + 1 - baseminor)
		return -EINVAL;
	char_device_struct *cd = __register_chrdev_region(major, baseminor, count, name);
	if (IS_ERR(cd))
		return (int)PTR_ERR(cd);

	int err = -ENOMEM;
	cdev *cdev = cdev_alloc();
	if (!cdev)
		goto out2;
	cdev->owner = fops->owner;
	cdev->ops = fops;
	kobject_set_name(&cdev->kobj, "%s", name);
	err = cdev_add(cdev, MKDEV(cd->major, baseminor), count);
	if (err)
		goto out;
	cd->cdev = cdev;
	// A caller that passed major 0 learns the chosen major from the positive result; one that
	// named its major gets 0.
	return major ? 0 : cd->major;
out:
	// The object came from cdev_alloc, so dropping its last reference frees it through
	// cdev_dynamic_release; a kfree here would free it twice.
	kobject_put(&cdev->kobj);
out2:
	kfree(__unregister_chrdev_region(cd->major, baseminor, count));
	return err;
}
EXPORT_SYMBOL(__register_chrdev);

void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *)
{
	char_device_struct *cd = __unregister_chrdev_region(major, baseminor, count);
	if (cd && cd->cdev)
		cdev_del(cd->cdev);
	kfree(cd);
}
EXPORT_SYMBOL(__unregister_chrdev);

// For a cdev embedded in a driver's own structure: its release detaches the inodes but frees no
// memory, unlike one from cdev_alloc. It wipes the whole object, so owner and other fields must be
// set afterwards.
void cdev_init(cdev *cdev, const file_operations *fops)
{
	memset(cdev, 0, sizeof(*cdev));
	INIT_LIST_HEAD(&cdev->list);
	kobject_init(&cdev->kobj, &ktype_cdev_default);
	cdev->ops = fops;
}
EXPORT_SYMBOL(cdev_init);

cdev *cdev_alloc(void)
{
	cdev *p = (cdev *)kzalloc(sizeof(cdev), GFP_KERNEL);
	if (p) {
		INIT_LIST_HEAD(&p->list);
		kobject_init(&p->kobj, &ktype_cdev_dynamic);
	}
	return p;
}
EXPORT_SYMBOL(cdev_alloc);

int cdev_add(cdev *p, u32 dev, unsigned count)
{
	p->dev = dev;
	p->count = count;
	return kobj_map(cdev_map, dev, count, nullptr, exact_match, exact_lock, p);
}
EXPORT_SYMBOL(cdev_add);

void cdev_del(cdev *p)
{
	// Unmapped first, so that new lookups no longer find it. Open files keep their references, and
	// the object lives until the last of them is dropped.
	kobj_unmap(cdev_map, p->dev, p->count);
	kobject_put(&p->kobj);
}
EXPORT_SYMBOL(cdev_del);

int cdev_index(inode *inode)
{
	int idx;
	kobject *kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
	if (!kobj)
		return -1;
	cdev_put(container_of(kobj, cdev, kobj));
	return idx;
}

void cd_forget(inode *inode)
{
	spin_lock(&cdev_lock);
	list_del_init(&inode->i_devices);
	inode->i_cdev = nullptr;
	spin_unlock(&cdev_lock);
}

// The first open looks the driver up by device number and binds it to the inode; later ones take
// the bound cdev. On success the file holds a reference on the cdev, while the inode's pointer
// does not count as one.
int chrdev_open(inode *inode, file *filp)
{
	cdev *p;
	cdev *new_cdev = nullptr;
	int ret = 0;

	spin_lock(&cdev_lock);
	p = inode->i_cdev;
	if (!p) {
		kobject *kobj;
		int idx;
		// The lock is dropped because the lookup may sleep, for instance to load a module.
		spin_unlock(&cdev_lock);
		kobj = kobj_lookup(cdev_map, inode->i_rdev, &idx);
		if (!kobj)
			return -ENXIO;
		new_cdev = container_of(kobj, cdev, kobj);
		spin_lock(&cdev_lock);
		// Another opener may have bound the inode meanwhile.
		p = inode->i_cdev;
		if (!p) {
			inode->i_cdev = p = new_cdev;
			list_add(&inode->i_devices, &p->list);
			// The reference from the lookup now belongs to this open, so the cdev_put below must
			// not drop it.
			new_cdev = nullptr;
		} else if (!cdev_get(p)) {
			ret = -ENXIO;
		}
	} else if (!cdev_get(p)) {
		ret = -ENXIO;
	}
	spin_unlock(&cdev_lock);
	// Drops the lookup's reference if another opener's cdev was used instead. It has to follow the
	// unlock, because a last put runs cdev_purge, which takes cdev_lock itself.
	cdev_put(new_cdev);
	if (ret)
		return ret;

	const file_operations *fops = p->ops;
	// A second module reference, held for the file's operations apart from the one taken with the
	// cdev, as their owners may differ.
	if (fops && !try_module_get(fops->owner))
		fops = nullptr;
	if (!fops) {
		cdev_put(p);
		return -ENXIO;
	}
	// The operations' module reference goes with the file: a failed open's caller drops it.
	filp->f_op = fops;
	if (filp->f_op->open) {
		ret = filp->f_op->open(inode, filp);
		if (ret)
			cdev_put(p);
	}
	return ret;
}

const file_operations def_chr_fops = {
	.open = chrdev_open,
};

void chrdev_show(seq_file *f, long offset)
{
	if (offset < 0 || offset >= CHRDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&chrdevs_lock);
	// One call prints one hash bucket, which can hold several majors that leave the same
	// remainder.
	for (char_device_struct *cd = chrdevs[offset]; cd; cd = cd->next)
		seq_printf(f, "%3d %s\n", cd->major, cd->name);
	mutex_unlock(&chrdevs_lock);
}

void chrdev_init(void)
{
	cdev_map = kobj_map_init(base_probe, &chrdevs_lock);
	chrdev_bdi_init();
}
