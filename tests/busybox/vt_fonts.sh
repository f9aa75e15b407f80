#!/bin/sh
# Debian's console fonts loaded with Debian's setfont, a 256-glyph and a 512-glyph one, each
# read back with showconsolefont and shown on the screen; a keymap taken with dumpkmap, changed
# so that the A key types "b", loaded with loadkmap and dumped again, then typed on through the
# monitor, and the first keymap loaded back; a key bound to the register dump prints them.
export PATH=/bin:/sbin
mkdir -p /dev /tmp
mknod /dev/tty0 c 4 0
mknod /dev/tty1 c 4 1
printf '\033[2J\033[Hvt: fonts and keymaps\n' > /dev/tty1
for f in lat1-16 LatArCyrHeb-16; do
	gunzip -c /usr/share/consolefonts/$f.psf.gz > /tmp/$f.psf
	setfont -C /dev/tty1 /tmp/$f.psf
	echo "vt: setfont $f returned $?"
	echo "vt: font $(showconsolefont -C /dev/tty1 -i | tr '\n' ' ')"
	printf 'vt: text in %s\n' $f > /dev/tty1
done
dumpkmap > /tmp/plain.kmap
echo "vt: dumpkmap wrote $(wc -c < /tmp/plain.kmap) bytes, the A key$(od -An -tx1 -j323 -N2 /tmp/plain.kmap)"
cp /tmp/plain.kmap /tmp/swapped.kmap
# The A key's entry in the plain table: its low byte becomes "b".
printf 'b' | dd of=/tmp/swapped.kmap bs=1 seek=323 conv=notrunc 2>/dev/null
loadkmap < /tmp/swapped.kmap
echo "vt: loadkmap returned $?"
dumpkmap > /tmp/again.kmap
# Loading a table the keymap did not have makes it: its first entry then reads "allocated"
# where the dump had "no such table", and its 127 holes read as the tables' own hole (0xf200)
# where the dump had the short form (0x200): 129 bytes for each of the three tables missing
# at start. A second round trip changes nothing.
echo "vt: reloaded keymap differs in $(cmp -l /tmp/swapped.kmap /tmp/again.kmap | wc -l) bytes"
loadkmap < /tmp/again.kmap
dumpkmap > /tmp/third.kmap
cmp /tmp/again.kmap /tmp/third.kmap && echo "vt: dumpkmap gives back what loadkmap loaded"
exec 3< /dev/tty1
echo "vt: type with the changed keymap"
read -r line <&3
echo "vt: read '$line'"
loadkmap < /tmp/plain.kmap
echo "vt: type with the first keymap"
read -r line <&3
echo "vt: read '$line' again"
# F12 bound to the register dump (its plain-table entry, low byte first) shows the registers
# of what the keyboard's interrupt met.
cp /tmp/plain.kmap /tmp/regs.kmap
printf '\002\362' | dd of=/tmp/regs.kmap bs=1 seek=439 conv=notrunc 2>/dev/null
loadkmap < /tmp/regs.kmap
echo "vt: press the register key"
read -r line <&3
loadkmap < /tmp/plain.kmap
echo "vt: registers shown"
echo "vt: fonts and keymaps done"
sleep 1000
