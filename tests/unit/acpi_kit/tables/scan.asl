/* Objects for the namespace scan: a power-managed bridge whose _PSC reports D0, and a
 * power-managed child below it. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QSCAN", 1)
{
    Scope (\_SB)
    {
        Device (BRG)
        {
            Name (_HID, "QRV0C01")
            Method (_PS0) { }
            Method (_PS3) { }
            Method (_PSC) { Return (Zero) }
            Device (CHL)
            {
                Name (_ADR, 0x00010000)
                Method (_PS0) { }
                Method (_PS3) { }
            }
        }
    }
}
