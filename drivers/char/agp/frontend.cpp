// /dev/agpgart: the process that acquires the bridge is its controller: it negotiates the
// mode, allocates and binds blocks and reserves aperture segments for client processes, which
// may then map exactly those segments.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/miscdevice.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/mutex.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include <quorv/agp.h>
#include "agp_user.h"

namespace {

// Bits of agp_file_private.access_flags.
#define AGP_FF_ALLOW_CLIENT 0
#define AGP_FF_ALLOW_CONTROLLER 1
#define AGP_FF_IS_CLIENT 2
#define AGP_FF_IS_CONTROLLER 3
#define AGP_FF_IS_VALID 4

struct agp_segment_priv {
	long pg_start;
	size_t pg_count;
	pgprot_t prot;
};

struct agp_client {
	agp_client *next;
	agp_client *prev;
	pid_t pid;
	int num_segments;
	agp_segment_priv **segments;
};

struct agp_controller {
	agp_controller *next;
	agp_controller *prev;
	pid_t pid;
	int num_clients;
	agp_memory *pool;
	agp_client *clients;
};

struct agp_file_private {
	agp_file_private *next;
	agp_file_private *prev;
	pid_t my_pid;
	unsigned long access_flags;
};

struct agp_front_data {
	mutex agp_mutex;
	agp_controller *current_controller;
	agp_controller *controllers;
	agp_file_private *file_priv_list;
	bool backend_acquired;
};

agp_front_data agp_fe;

bool has_flag(const agp_file_private *p, int bit) { return (p->access_flags >> bit) & 1; }
void set_flag(agp_file_private *p, int bit) { p->access_flags |= 1UL << bit; }
void clear_flag(agp_file_private *p, int bit) { p->access_flags &= ~(1UL << bit); }

// Doubly linked lists through next/prev with a head pointer.
template <typename T> void list_push(T **head, T *item)
{
	item->prev = nullptr;
	item->next = *head;
	if (*head)
		(*head)->prev = item;
	*head = item;
}
template <typename T> void list_unlink(T **head, T *item)
{
	if (item->prev)
		item->prev->next = item->next;
	else
		*head = item->next;
	if (item->next)
		item->next->prev = item->prev;
	item->next = item->prev = nullptr;
}

agp_file_private *agp_find_private(pid_t pid)
{
	for (agp_file_private *p = agp_fe.file_priv_list; p; p = p->next)
		if (p->my_pid == pid)
			return p;
	return nullptr;
}

agp_memory *agp_find_mem_by_key(int key)
{
	if (!agp_fe.current_controller)
		return nullptr;
	for (agp_memory *m = agp_fe.current_controller->pool; m; m = m->next)
		if (m->key == key)
			return m;
	return nullptr;
}

agp_controller *agp_find_controller_by_pid(pid_t pid)
{
	for (agp_controller *c = agp_fe.controllers; c; c = c->next)
		if (c->pid == pid)
			return c;
	return nullptr;
}

agp_client *agp_find_client_in_controller(agp_controller *controller, pid_t pid)
{
	if (!controller)
		return nullptr;
	for (agp_client *c = controller->clients; c; c = c->next)
		if (c->pid == pid)
			return c;
	return nullptr;
}

agp_client *agp_find_client_by_pid(pid_t pid)
{
	return agp_find_client_in_controller(agp_fe.current_controller, pid);
}

void agp_free_segments(agp_client *client)
{
	if (client->segments) {
		kfree(*client->segments);
		kfree(client->segments);
		client->segments = nullptr;
	}
	client->num_segments = 0;
}

// Marks the first open file of each of the controller's clients.
void agp_controller_flags(agp_controller *controller, bool valid)
{
	for (agp_client *c = controller->clients; c; c = c->next) {
		agp_file_private *p = agp_find_private(c->pid);
		if (!p)
			continue;
		if (valid) {
			set_flag(p, AGP_FF_IS_VALID);
			set_flag(p, AGP_FF_IS_CLIENT);
		} else {
			clear_flag(p, AGP_FF_IS_VALID);
		}
	}
}

void agp_controller_release_current(agp_controller *controller, agp_file_private *controller_priv)
{
	clear_flag(controller_priv, AGP_FF_IS_VALID);
	agp_controller_flags(controller, false);
	agp_fe.current_controller = nullptr;
	agp_backend_release(agp_bridge);
}

int agp_remove_client(pid_t id)
{
	for (agp_controller *ctl = agp_fe.controllers; ctl; ctl = ctl->next) {
		agp_client *client = agp_find_client_in_controller(ctl, id);
		if (!client)
			continue;
		list_unlink(&ctl->clients, client);
		ctl->num_clients--;
		agp_free_segments(client);
		kfree(client);
		return 0;
	}
	return -EINVAL;
}

void agp_remove_all_memory(agp_controller *controller)
{
	agp_memory *next;
	for (agp_memory *m = controller->pool; m; m = next) {
		next = m->next;
		if (agp_find_mem_by_key(m->key) == m)
			list_unlink(&agp_fe.current_controller->pool, m);
		agp_free_memory(m);
	}
	controller->pool = nullptr;
}

void agp_remove_all_clients(agp_controller *controller)
{
	agp_client *next;
	for (agp_client *c = controller->clients; c; c = next) {
		next = c->next;
		agp_free_segments(c);
		agp_file_private *p = agp_find_private(c->pid);
		if (p) {
			clear_flag(p, AGP_FF_IS_VALID);
			clear_flag(p, AGP_FF_IS_CLIENT);
		}
		kfree(c);
	}
	controller->clients = nullptr;
}

void agp_remove_controller(agp_controller *controller)
{
	list_unlink(&agp_fe.controllers, controller);
	agp_remove_all_memory(controller);
	agp_remove_all_clients(controller);
	if (agp_fe.current_controller == controller) {
		agp_fe.current_controller = nullptr;
		agp_fe.backend_acquired = false;
		agp_backend_release(agp_bridge);
	}
	kfree(controller);
}

pgprot_t agp_convert_mmap_flags(int prot)
{
	unsigned long prot_bits = VM_SHARED;
	if (prot & AGP_PROT_READ)
		prot_bits |= VM_READ;
	if (prot & AGP_PROT_WRITE)
		prot_bits |= VM_WRITE;
	if (prot & AGP_PROT_EXEC)
		prot_bits |= VM_EXEC;
	return vm_get_page_prot(prot_bits);
}

int agp_create_segment(agp_client *client, const agp_region *region, const agp_segment *user_seg)
{
	auto *seg = static_cast<agp_segment_priv *>(
		kzalloc(sizeof(agp_segment_priv) * region->seg_count, GFP_KERNEL));
	if (!seg)
		return -ENOMEM;
	auto **ret_seg = static_cast<agp_segment_priv **>(kzalloc(sizeof(agp_segment_priv *), GFP_KERNEL));
	if (!ret_seg) {
		kfree(seg);
		return -ENOMEM;
	}
	*ret_seg = seg;
	for (u32 i = 0; i < region->seg_count; i++) {
		seg[i].pg_start = user_seg[i].pg_start;
		seg[i].pg_count = user_seg[i].pg_count;
		seg[i].prot = agp_convert_mmap_flags(user_seg[i].prot);
	}
	agp_free_segments(client);
	client->segments = ret_seg;
	client->num_segments = (int)region->seg_count;
	return 0;
}

bool agp_find_seg_in_client(const agp_client *client, unsigned long offset, int size, pgprot_t page_prot)
{
	if (!client->segments)
		return false;
	const agp_segment_priv *seg = *client->segments;
	size_t pg_start = offset / PAGE_SIZE;
	size_t pg_count = (size_t)size / PAGE_SIZE;
	for (int i = 0; i < client->num_segments; i++)
		if ((size_t)seg[i].pg_start == pg_start && seg[i].pg_count == pg_count &&
		    seg[i].prot.pgprot == page_prot.pgprot)
			return true;
	return false;
}

int agp_map_aperture(vm_area_struct *vma, unsigned long phys, unsigned long size)
{
	if (agp_bridge->vm_ops) {
		vma->vm_ops = agp_bridge->vm_ops;
		return 0;
	}
	if (remap_pfn_range(vma, vma->vm_start, phys >> PAGE_SHIFT, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

int agp_mmap_locked(file *file, vm_area_struct *vma)
{
	auto *priv = static_cast<agp_file_private *>(file->private_data);
	if (!agp_fe.backend_acquired || !has_flag(priv, AGP_FF_IS_VALID))
		return -EPERM;

	unsigned long size = vma->vm_end - vma->vm_start;
	unsigned long offset = vma->vm_pgoff << PAGE_SHIFT;
	agp_kern_info kerninfo;
	agp_copy_info(agp_bridge, &kerninfo);
	unsigned long aper = (unsigned long)kerninfo.aper_size * 0x100000;

	if (has_flag(priv, AGP_FF_IS_CLIENT)) {
		if (offset > aper || size > aper - offset)
			return -EINVAL;
		agp_client *client = agp_find_client_by_pid(current->pid);
		if (!client)
			return -EPERM;
		if (!agp_find_seg_in_client(client, offset, (int)size, vma->vm_page_prot))
			return -EINVAL;
		return agp_map_aperture(vma, kerninfo.aper_base + offset, size);
	}
	if (has_flag(priv, AGP_FF_IS_CONTROLLER)) {
		if (size != aper)
			return -EINVAL;
		return agp_map_aperture(vma, kerninfo.aper_base, size);
	}
	return -EPERM;
}

int agp_mmap(file *file, vm_area_struct *vma)
{
	mutex_lock(&agp_fe.agp_mutex);
	int ret = agp_mmap_locked(file, vma);
	mutex_unlock(&agp_fe.agp_mutex);
	return ret;
}

int agp_release(inode *, file *file)
{
	auto *priv = static_cast<agp_file_private *>(file->private_data);
	mutex_lock(&agp_fe.agp_mutex);
	if (has_flag(priv, AGP_FF_IS_CONTROLLER)) {
		agp_controller *controller = agp_find_controller_by_pid(priv->my_pid);
		if (controller) {
			if (controller == agp_fe.current_controller)
				agp_controller_release_current(controller, priv);
			agp_remove_controller(controller);
		}
	}
	if (has_flag(priv, AGP_FF_IS_CLIENT))
		agp_remove_client(priv->my_pid);
	list_unlink(&agp_fe.file_priv_list, priv);
	kfree(priv);
	file->private_data = nullptr;
	mutex_unlock(&agp_fe.agp_mutex);
	return 0;
}

int agp_open(inode *inode, file *file)
{
	if ((int)MINOR(inode->i_rdev) != AGP_MINOR)
		return -ENXIO;
	lock_kernel();
	mutex_lock(&agp_fe.agp_mutex);
	int ret = 0;
	auto *priv = static_cast<agp_file_private *>(kzalloc(sizeof(agp_file_private), GFP_KERNEL));
	if (!priv) {
		ret = -ENOMEM;
		goto out;
	}
	set_flag(priv, AGP_FF_ALLOW_CLIENT);
	priv->my_pid = current->pid;
	if (capable(CAP_SYS_RAWIO))
		set_flag(priv, AGP_FF_ALLOW_CONTROLLER);
	if (agp_find_client_by_pid(current->pid)) {
		set_flag(priv, AGP_FF_IS_CLIENT);
		set_flag(priv, AGP_FF_IS_VALID);
	}
	file->private_data = priv;
	list_push(&agp_fe.file_priv_list, priv);
out:
	mutex_unlock(&agp_fe.agp_mutex);
	unlock_kernel();
	return ret;
}

loff_t agp_llseek(file *, loff_t, int) { return -ESPIPE; }
ssize_t agp_read(file *, char __user *, size_t, loff_t *) { return -EINVAL; }
ssize_t agp_write(file *, const char __user *, size_t, loff_t *) { return -EINVAL; }

int agpioc_info_wrap(void __user *arg)
{
	agp_kern_info kerninfo;
	agp_copy_info(agp_bridge, &kerninfo);
	agp_info userinfo = {};
	userinfo.version_major = kerninfo.version.major;
	userinfo.version_minor = kerninfo.version.minor;
	if (kerninfo.device)
		userinfo.bridge_id = (u32)kerninfo.device->vendor | ((u32)kerninfo.device->device << 16);
	userinfo.agp_mode = (u32)kerninfo.mode;
	userinfo.aper_base = (u32)kerninfo.aper_base;
	userinfo.aper_size = (u32)kerninfo.aper_size;
	userinfo.pg_total = userinfo.pg_system = (u32)kerninfo.max_memory;
	userinfo.pg_used = (u32)kerninfo.current_memory;
	if (copy_to_user(arg, &userinfo, sizeof(userinfo)))
		return -EFAULT;
	return 0;
}

int agpioc_acquire_wrap(agp_file_private *priv)
{
	if (!has_flag(priv, AGP_FF_ALLOW_CONTROLLER))
		return -EPERM;
	if (agp_fe.current_controller)
		return -EBUSY;
	if (!agp_bridge)
		return -ENODEV;
	if (__atomic_load_n(&agp_bridge->agp_in_use.counter, __ATOMIC_SEQ_CST))
		return -EBUSY;
	__atomic_add_fetch(&agp_bridge->agp_in_use.counter, 1, __ATOMIC_SEQ_CST);
	agp_fe.backend_acquired = true;

	agp_controller *controller = agp_find_controller_by_pid(priv->my_pid);
	if (!controller) {
		controller = static_cast<agp_controller *>(kzalloc(sizeof(agp_controller), GFP_KERNEL));
		if (!controller) {
			agp_fe.backend_acquired = false;
			agp_backend_release(agp_bridge);
			return -ENOMEM;
		}
		controller->pid = priv->my_pid;
		list_push(&agp_fe.controllers, controller);
	}
	agp_controller_flags(controller, true);
	agp_fe.current_controller = controller;
	set_flag(priv, AGP_FF_IS_CONTROLLER);
	set_flag(priv, AGP_FF_IS_VALID);
	return 0;
}

int agpioc_release_wrap(agp_file_private *priv)
{
	agp_controller_release_current(agp_fe.current_controller, priv);
	return 0;
}

int agpioc_setup_wrap(void __user *arg)
{
	agp_setup mode;
	if (copy_from_user(&mode, arg, sizeof(mode)))
		return -EFAULT;
	agp_enable(agp_bridge, mode.agp_mode);
	return 0;
}

int agpioc_reserve_wrap(agp_file_private *, void __user *arg)
{
	agp_region reserve;
	if (copy_from_user(&reserve, arg, sizeof(reserve)))
		return -EFAULT;
	if (reserve.seg_count >= AGP_MAX_SEG_COUNT_BYTES)
		return -EFAULT;
	agp_client *client = agp_find_client_by_pid(reserve.pid);

	if (reserve.seg_count == 0) {
		agp_file_private *client_priv = agp_find_private(reserve.pid);
		if (client_priv) {
			set_flag(client_priv, AGP_FF_IS_CLIENT);
			set_flag(client_priv, AGP_FF_IS_VALID);
		}
		if (!client)
			return 0;
		return agp_remove_client(reserve.pid);
	}
	if (reserve.seg_count >= AGP_MAX_SEGMENTS)
		return -EINVAL;

	size_t bytes = sizeof(agp_segment) * reserve.seg_count;
	auto *segment = static_cast<agp_segment *>(kmalloc(bytes, GFP_KERNEL));
	if (!segment)
		return -ENOMEM;
	if (copy_from_user(segment, (void __user *)(unsigned long)reserve.seg_list, bytes)) {
		kfree(segment);
		return -EFAULT;
	}
	if (!client) {
		client = static_cast<agp_client *>(kzalloc(sizeof(agp_client), GFP_KERNEL));
		if (!client) {
			kfree(segment);
			return -ENOMEM;
		}
		client->pid = reserve.pid;
		list_push(&agp_fe.current_controller->clients, client);
		agp_fe.current_controller->num_clients++;
		agp_file_private *client_priv = agp_find_private(reserve.pid);
		if (client_priv) {
			set_flag(client_priv, AGP_FF_IS_CLIENT);
			set_flag(client_priv, AGP_FF_IS_VALID);
		}
	}
	int ret = agp_create_segment(client, &reserve, segment);
	kfree(segment);
	return ret;
}

int agpioc_allocate_wrap(void __user *arg)
{
	agp_allocate alloc;
	if (copy_from_user(&alloc, arg, sizeof(alloc)))
		return -EFAULT;
	if (alloc.type >= AGP_USER_TYPES)
		return -EINVAL;
	agp_memory *memory = agp_allocate_memory(agp_bridge, alloc.pg_count, alloc.type);
	if (!memory)
		return -ENOMEM;
	list_push(&agp_fe.current_controller->pool, memory);
	alloc.key = memory->key;
	alloc.physical = memory->physical;
	if (copy_to_user(arg, &alloc, sizeof(alloc))) {
		list_unlink(&agp_fe.current_controller->pool, memory);
		agp_free_memory(memory);
		return -EFAULT;
	}
	return 0;
}

int agpioc_deallocate_wrap(int key)
{
	agp_memory *memory = agp_find_mem_by_key(key);
	if (!memory)
		return -EINVAL;
	list_unlink(&agp_fe.current_controller->pool, memory);
	agp_free_memory(memory);
	return 0;
}

int agpioc_bind_wrap(void __user *arg)
{
	agp_bind bind_info;
	if (copy_from_user(&bind_info, arg, sizeof(bind_info)))
		return -EFAULT;
	agp_memory *memory = agp_find_mem_by_key(bind_info.key);
	if (!memory)
		return -EINVAL;
	return agp_bind_memory(memory, bind_info.pg_start);
}

int agpioc_unbind_wrap(void __user *arg)
{
	agp_unbind unbind;
	if (copy_from_user(&unbind, arg, sizeof(unbind)))
		return -EFAULT;
	agp_memory *memory = agp_find_mem_by_key(unbind.key);
	if (!memory)
		return -EINVAL;
	return agp_unbind_memory(memory);
}

// Only the process that acquired the bridge issues commands; ACQUIRE always passes.
int agp_ioctl_gate(agp_file_private *priv, unsigned int cmd)
{
	if (cmd == AGPIOC_ACQUIRE)
		return 0;
	if (!agp_fe.current_controller)
		return -EINVAL;
	if (!agp_fe.backend_acquired)
		return -EBUSY;
	if (!has_flag(priv, AGP_FF_IS_CONTROLLER))
		return -EPERM;
	if (agp_fe.current_controller->pid != priv->my_pid)
		return -EBUSY;
	return 0;
}

long agp_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	auto *priv = static_cast<agp_file_private *>(file->private_data);
	void __user *uarg = (void __user *)arg;
	mutex_lock(&agp_fe.agp_mutex);
	int ret = agp_ioctl_gate(priv, cmd);
	if (ret)
		goto out;
	switch (cmd) {
	case AGPIOC_INFO:
		ret = agpioc_info_wrap(uarg);
		break;
	case AGPIOC_ACQUIRE:
		ret = agpioc_acquire_wrap(priv);
		break;
	case AGPIOC_RELEASE:
		ret = agpioc_release_wrap(priv);
		break;
	case AGPIOC_SETUP:
		ret = agpioc_setup_wrap(uarg);
		break;
	case AGPIOC_RESERVE:
		ret = agpioc_reserve_wrap(priv, uarg);
		break;
	case AGPIOC_PROTECT:
		ret = -EINVAL;
		break;
	case AGPIOC_ALLOCATE:
		ret = agpioc_allocate_wrap(uarg);
		break;
	case AGPIOC_DEALLOCATE:
		ret = agpioc_deallocate_wrap((int)arg);
		break;
	case AGPIOC_BIND:
		ret = agpioc_bind_wrap(uarg);
		break;
	case AGPIOC_UNBIND:
		ret = agpioc_unbind_wrap(uarg);
		break;
	case AGPIOC_CHIPSET_FLUSH:
		agp_flush_chipset(agp_bridge);
		ret = 0;
		break;
	default:
		ret = -ENOTTY;
		break;
	}
out:
	mutex_unlock(&agp_fe.agp_mutex);
	return ret;
}

const file_operations agp_fops = {
	.owner = nullptr,
	.llseek = agp_llseek,
	.read = agp_read,
	.write = agp_write,
	.unlocked_ioctl = agp_ioctl,
	.mmap = agp_mmap,
	.open = agp_open,
	.release = agp_release,
};

miscdevice agp_miscdev = {AGP_MINOR, "agpgart", &agp_fops, {}, nullptr, nullptr, nullptr, 0};

}  // namespace

extern "C" {

int agp_frontend_initialize(void)
{
	memset(&agp_fe, 0, sizeof(agp_fe));
	mutex_init(&agp_fe.agp_mutex);
	if (misc_register(&agp_miscdev)) {
		printk(KERN_ERR "agpgart: unable to get minor: %d\n", AGP_MINOR);
		return -EIO;
	}
	return 0;
}

void agp_frontend_cleanup(void) { misc_deregister(&agp_miscdev); }

}  // extern "C"
