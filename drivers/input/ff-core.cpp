// Force feedback: effect slots owned by the files that uploaded them, checked against what the
// device plays, rumble turned into a periodic sine for devices that only play periodic effects,
// and play, gain and autocentre events routed to the driver.
#include <quorv/export.h>
#include <quorv/input.h>

#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

// The slot must be in range and owned, by file when one is given.
int check_effect_access(ff_device *ff, int effect_id, file *file)
{
	if (effect_id < 0 || effect_id >= ff->max_effects || !ff->effect_owners[effect_id])
		return -EINVAL;
	if (file && ff->effect_owners[effect_id] != file)
		return -EACCES;
	return 0;
}

bool check_effects_compatible(const ff_effect *e1, const ff_effect *e2)
{
	return e1->type == e2->type && (e1->type != FF_PERIODIC || e1->u.periodic.waveform == e2->u.periodic.waveform);
}

// Rewrites a rumble as the periodic sine a periodic-only device plays.
int compat_effect(ff_device *ff, ff_effect *effect)
{
	if (effect->type != FF_RUMBLE)
		return 0;
	if (!test_bit(FF_PERIODIC, ff->ffbit))
		return -EINVAL;
	int magnitude = effect->u.rumble.strong_magnitude / 3 + effect->u.rumble.weak_magnitude / 6;
	effect->type = FF_PERIODIC;
	memset(&effect->u, 0, sizeof(effect->u));
	effect->u.periodic.waveform = FF_SINE;
	effect->u.periodic.period = 50;
	effect->u.periodic.magnitude = (s16)(magnitude > 0x7fff ? 0x7fff : magnitude);
	return 0;
}

// Stops and frees the slot, then asks the driver to erase it; the state's mutex held.
int erase_effect(input_dev *dev, int effect_id, file *file)
{
	ff_device *ff = dev->ff;
	int error = check_effect_access(ff, effect_id, file);
	if (error)
		return error;

	::file *owner;
	{
		spin_irqsave_guard guard(&dev->event_lock);
		ff->playback(dev, effect_id, 0);
		owner = ff->effect_owners[effect_id];
		ff->effect_owners[effect_id] = nullptr;
	}
	if (ff->erase) {
		error = ff->erase(dev, effect_id);
		if (error) {
			spin_irqsave_guard guard(&dev->event_lock);
			ff->effect_owners[effect_id] = owner;
			return error;
		}
	}
	return 0;
}

int flush_effects(input_dev *dev, file *file)
{
	ff_device *ff = dev->ff;
	mutex_guard guard(&ff->mutex);
	for (int i = 0; i < ff->max_effects; i++)
		erase_effect(dev, i, file);
	return 0;
}

}  // namespace

extern "C" {

int input_ff_create(input_dev *dev, int max_effects)
{
	if (!max_effects) {
		printk(KERN_ERR "ff-core: cannot allocate device without any effects\n");
		return -EINVAL;
	}
	ff_device *ff = (ff_device *)kzalloc(sizeof(*ff), GFP_KERNEL);
	if (!ff)
		return -ENOMEM;
	ff->effect_owners = (file **)kcalloc((size_t)max_effects, sizeof(file *), GFP_KERNEL);
	ff->effects = (ff_effect *)kcalloc((size_t)max_effects, sizeof(ff_effect), GFP_KERNEL);
	if (!ff->effect_owners || !ff->effects) {
		kfree(ff->effect_owners);
		kfree(ff->effects);
		kfree(ff);
		return -ENOMEM;
	}
	ff->max_effects = max_effects;
	mutex_init(&ff->mutex);

	dev->ff = ff;
	dev->flush = flush_effects;
	dev->event = input_ff_event;
	__set_bit(EV_FF, dev->evbit);
	for (int i = 0; i < FF_CNT; i++) {
		if (test_bit(i, dev->ffbit))
			__set_bit(i, ff->ffbit);
	}
	// Periodic hardware plays rumble through the conversion.
	if (test_bit(FF_PERIODIC, ff->ffbit))
		__set_bit(FF_RUMBLE, dev->ffbit);
	return 0;
}
EXPORT_SYMBOL(input_ff_create);

void input_ff_destroy(input_dev *dev)
{
	ff_device *ff = dev->ff;
	__clear_bit(EV_FF, dev->evbit);
	if (!ff)
		return;
	if (ff->destroy)
		ff->destroy(ff);
	kfree(ff->private_);
	kfree(ff->effects);
	kfree(ff->effect_owners);
	kfree(ff);
	dev->ff = nullptr;
}
EXPORT_SYMBOL(input_ff_destroy);

int input_ff_upload(input_dev *dev, ff_effect *effect, file *file)
{
	ff_device *ff = dev->ff;
	if (!test_bit(EV_FF, dev->evbit) || !ff)
		return -ENOSYS;
	if (effect->type < FF_EFFECT_MIN || effect->type > FF_EFFECT_MAX || !test_bit(effect->type, dev->ffbit))
		return -EINVAL;
	if (effect->type == FF_PERIODIC &&
	    (effect->u.periodic.waveform < FF_WAVEFORM_MIN || effect->u.periodic.waveform > FF_WAVEFORM_MAX ||
	     !test_bit(effect->u.periodic.waveform, dev->ffbit)))
		return -EINVAL;
	if (!test_bit(effect->type, ff->ffbit)) {
		int error = compat_effect(ff, effect);
		if (error)
			return error;
	}

	mutex_guard guard(&ff->mutex);
	ff_effect *old;
	int id;
	if (effect->id == -1) {
		for (id = 0; id < ff->max_effects; id++) {
			if (!ff->effect_owners[id])
				break;
		}
		if (id >= ff->max_effects)
			return -ENOSPC;
		effect->id = (s16)id;
		old = nullptr;
	} else {
		id = effect->id;
		int error = check_effect_access(ff, id, file);
		if (error)
			return error;
		old = &ff->effects[id];
		if (!check_effects_compatible(effect, old))
			return -EINVAL;
	}

	int error = ff->upload(dev, effect, old);
	if (error)
		return error;
	spin_irqsave_guard lock(&dev->event_lock);
	ff->effects[id] = *effect;
	ff->effect_owners[id] = file;
	return 0;
}
EXPORT_SYMBOL(input_ff_upload);

int input_ff_erase(input_dev *dev, int effect_id, file *file)
{
	ff_device *ff = dev->ff;
	if (!test_bit(EV_FF, dev->evbit) || !ff)
		return -ENOSYS;
	mutex_guard guard(&ff->mutex);
	return erase_effect(dev, effect_id, file);
}
EXPORT_SYMBOL(input_ff_erase);

int input_ff_event(input_dev *dev, unsigned int type, unsigned int code, int value)
{
	ff_device *ff = dev->ff;
	if (type != EV_FF || !ff)
		return 0;

	switch (code) {
	case FF_GAIN:
		if (test_bit(FF_GAIN, dev->ffbit) && value <= 0xffff && ff->set_gain)
			ff->set_gain(dev, (u16)value);
		break;
	case FF_AUTOCENTER:
		if (test_bit(FF_AUTOCENTER, dev->ffbit) && value <= 0xffff && ff->set_autocenter)
			ff->set_autocenter(dev, (u16)value);
		break;
	default:
		if (check_effect_access(ff, (int)code, nullptr) == 0)
			ff->playback(dev, (int)code, value);
		break;
	}
	return 0;
}
EXPORT_SYMBOL(input_ff_event);

}
