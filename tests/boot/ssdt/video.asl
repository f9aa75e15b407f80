/* Video methods on the pc machine's display adapter (slot 2, the DSDT's S10): output switching
 * through _DOS and a panel with _BCL, _BCM and _BQC. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QVID", 1)
{
    External (\_SB.PCI0.S10, DeviceObj)

    Scope (\_SB.PCI0.S10)
    {
        Method (_DOS, 1) { }
        Device (LCD0)
        {
            Name (_ADR, 0x0400)
            Method (_BCL) { Return (Package () { 100, 50, 0, 50, 100 }) }
            Method (_BCM, 1) { }
            Method (_BQC) { Return (100) }
        }
    }
}
