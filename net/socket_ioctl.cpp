// The ioctl of socket files: ownership for signals, the bridge, VLAN and DLCI commands through
// hooks their modules install, the protocol's own commands, and interface commands for the rest.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kmod.h>
#include <quorv/mutex.h>
#include <quorv/net.h>
#include <quorv/sock.h>

namespace {
// Each mutex guards the hook pointer that follows it and is also held while the hook runs.
DEFINE_MUTEX(br_ioctl_mutex);
int (*br_ioctl_hook)(net *, unsigned int, void __user *);
DEFINE_MUTEX(vlan_ioctl_mutex);
int (*vlan_ioctl_hook)(net *, void __user *);
DEFINE_MUTEX(dlci_ioctl_mutex);
int (*dlci_ioctl_hook)(unsigned int, void __user *);

constexpr unsigned int SIOCGIFBR = 0x8940, SIOCSIFBR = 0x8941, SIOCBRADDBR = 0x89a0,
		       SIOCBRDELBR = 0x89a1;
constexpr unsigned int SIOCGIFVLAN = 0x8982, SIOCSIFVLAN = 0x8983;
constexpr unsigned int SIOCADDDLCI = 0x8980, SIOCDELDLCI = 0x8981;

bool device_private(unsigned int cmd)
{
	// Both ranges include their ends: 0x89ff is private, 0x8a00 is not.
	return (cmd >= 0x89f0 && cmd <= 0x89ff) || (cmd >= 0x8b00 && cmd <= 0x8bff);
}

// Loads the module that installs the hook when there is none yet, then calls it under its mutex.
template <typename Hook, typename Call>
long through_hook(Hook &hook, mutex &lock, const char *module, Call call)
{
	// Loading has to come before the mutex is taken, because installing a hook goes through
	// set_hook, which needs the same mutex and would wait for ever.
	if (!hook)
		request_module("%s", module);
	long err = -ENOPKG;
	mutex_lock(&lock);
	// Tested again because the first look was made without the mutex; if no module installed a
	// hook, the answer is -ENOPKG.
	if (hook)
		err = call(hook);
	mutex_unlock(&lock);
	return err;
}

// Passing null takes a hook out. Since calls run under the mutex, none is still inside the old
// hook once this returns.
template <typename Hook> void set_hook(Hook &hook, mutex &lock, Hook value)
{
	mutex_lock(&lock);
	hook = value;
	mutex_unlock(&lock);
}
}

extern "C" {
void brioctl_set(int (*hook)(net *, unsigned int, void __user *))
{
	set_hook(br_ioctl_hook, br_ioctl_mutex, hook);
}

void vlan_ioctl_set(int (*hook)(net *, void __user *))
{
	set_hook(vlan_ioctl_hook, vlan_ioctl_mutex, hook);
}

void dlci_ioctl_set(int (*hook)(unsigned int, void __user *))
{
	set_hook(dlci_ioctl_hook, dlci_ioctl_mutex, hook);
}

long sock_ioctl(file *file, unsigned int cmd, unsigned long arg)
{
	auto *sock = (socket *)file->private_data;
	net *ns = sock_net(sock->sk);
	void __user *argp = (void __user *)arg;
	// Comes before the switch, so these commands reach dev_ioctl without the protocol being asked.
	if (device_private(cmd))
		return dev_ioctl(ns, cmd, argp);
	switch (cmd) {
	case FIOSETOWN:
	case SIOCSPGRP:
	case FIOGETOWN:
	case SIOCGPGRP:
		return sock_owner_ioctl(file, cmd, (int __user *)argp);
	case SIOCGIFBR:
	case SIOCSIFBR:
	case SIOCBRADDBR:
	case SIOCBRDELBR:
		return through_hook(br_ioctl_hook, br_ioctl_mutex, "bridge",
				    [&](auto hook) { return hook(ns, cmd, argp); });
	case SIOCGIFVLAN:
	case SIOCSIFVLAN:
		return through_hook(vlan_ioctl_hook, vlan_ioctl_mutex, "8021q",
				    [&](auto hook) { return hook(ns, argp); });
	case SIOCADDDLCI:
	case SIOCDELDLCI:
		return through_hook(dlci_ioctl_hook, dlci_ioctl_mutex, "dlci",
				    [&](auto hook) { return hook(cmd, argp); });
	default: {
		int err = sock->ops->ioctl(sock, cmd, arg);
		// The protocol returns -ENOIOCTLCMD for a command it does not know, and just then is it
		// tried as an interface command. Another error, such as -EINVAL, goes to the caller
		// unchanged.
		if (err == -ENOIOCTLCMD)
			return dev_ioctl(ns, cmd, argp);
		return err;
	}
	}
}
}
