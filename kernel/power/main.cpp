// /sys/power: the sleep states and the test levels, and the power-management event chain.
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "power.h"

extern "C" {

// Serves the text interface that picks a sleep state or a test level, and passes power events to
// registered listeners. A write is cut to one word by pm_word_length and matched by pm_word_is. A
// match in state_store starts hibernate or enter_state, while pm_test_store only records the level
// in pm_test_level. At boot pm_init creates the directory and fills it with these attributes and
// the hibernation ones.
DEFINE_MUTEX(pm_mutex);
static BLOCKING_NOTIFIER_HEAD(pm_chain_head);
kobject *power_kobj;
int pm_test_level = TEST_NONE;

const char *const pm_tests[TEST_AFTER_LAST] = {"none", "core", "processors", "platform", "devices", "freezer"};
const char *const pm_states[PM_SUSPEND_MAX] = {nullptr, "standby", nullptr, "mem"};

int register_pm_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&pm_chain_head, nb); }
int unregister_pm_notifier(notifier_block *nb) { return blocking_notifier_chain_unregister(&pm_chain_head, nb); }

int pm_notifier_call_chain(unsigned long event)
{
	// Only a result of exactly NOTIFY_BAD becomes -EINVAL; other results count as success.
	return blocking_notifier_call_chain(&pm_chain_head, event, nullptr) == NOTIFY_BAD ? -EINVAL : 0;
}

size_t pm_word_length(const char *buf, size_t n)
{
	// The newline that echo appends is left out: "mem\n" with n of 4 gives 3. Without a newline
	// all n bytes count.
	const char *nl = static_cast<const char *>(memchr(buf, '\n', n));
	return nl ? (size_t)(nl - buf) : n;
}

bool pm_word_is(const char *buf, size_t len, const char *name)
{
	// Comparing lengths first rejects a prefix such as "me" for "mem". A null name, as in the gaps
	// of pm_states, matches nothing.
	return name && strlen(name) == len && !strncmp(buf, name, len);
}

static ssize_t state_show(kobject *, kobj_attribute *, char *buf)
{
	char *s = buf;
	for (int i = 0; i < PM_SUSPEND_MAX; i++)
		if (pm_states[i] && valid_state(i))
			s += sprintf(s, "%s ", pm_states[i]);
	s += sprintf(s, "%s\n", "disk");
	return s - buf;
}

static ssize_t state_store(kobject *, kobj_attribute *, const char *buf, size_t n)
{
	size_t len = pm_word_length(buf, n);
	int error = -EINVAL;
	if (pm_word_is(buf, len, "disk")) {
		error = hibernate();
	} else {
		for (int state = PM_SUSPEND_STANDBY; state < PM_SUSPEND_MAX; state++)
			if (pm_word_is(buf, len, pm_states[state])) {
				error = enter_state(state);
				break;
			}
	}
	// Claiming all n bytes, newline included, keeps the writer from sending the remainder again.
	return error ? error : (ssize_t)n;
}

static ssize_t pm_test_show(kobject *, kobj_attribute *, char *buf)
{
	char *s = buf;
	for (int level = 0; level < TEST_AFTER_LAST; level++)
		s += sprintf(s, level == pm_test_level ? "[%s] " : "%s ", pm_tests[level]);
	// The last separator becomes the newline: at level 0 the text is "[none] core processors
	// platform devices freezer".
	if (s != buf)
		*(s - 1) = '\n';
	return s - buf;
}

static ssize_t pm_test_store(kobject *, kobj_attribute *, const char *buf, size_t n)
{
	size_t len = pm_word_length(buf, n);
	int error = -EINVAL;
	mutex_lock(&pm_mutex);
	for (int level = 0; level < TEST_AFTER_LAST; level++)
		if (pm_word_is(buf, len, pm_tests[level])) {
			pm_test_level = level;
			error = 0;
			break;
		}
	mutex_unlock(&pm_mutex);
	return error ? error : (ssize_t)n;
}

static kobj_attribute state_attr = {{"state", nullptr, 0644}, state_show, state_store};
static kobj_attribute pm_test_attr = {{"pm_test", nullptr, 0644}, pm_test_show, pm_test_store};
// sysfs walks this array up to the null entry, so a new attribute goes before it.
static attribute *power_attrs[] = {&state_attr.attr, &pm_test_attr.attr, &disk_attr.attr, &resume_attr.attr,
				   &image_size_attr.attr, nullptr};
static const attribute_group power_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = power_attrs};

static int pm_init(void)
{
	power_kobj = kobject_create_and_add("power", nullptr);
	if (!power_kobj)
		return -ENOMEM;
	return sysfs_create_group(power_kobj, &power_attr_group);
}

}  // extern "C"

core_initcall(pm_init);
