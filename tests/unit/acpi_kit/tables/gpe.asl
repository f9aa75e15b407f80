/* GPE methods in both FADT blocks, each writing its number to the trace port 0x440: GPE 0x02
 * in block 0, 0x21 (level) and 0x22 (edge) in block 1; a device's _PRW makes 0x22 a wake GPE. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "GPES", 1)
{
    OperationRegion (\TRC0, SystemIO, 0x0440, 1)
    Field (\TRC0, ByteAcc, NoLock, Preserve) { TRCB, 8 }

    Scope (\_GPE)
    {
        Method (_L02) { TRCB = 0x02 }
        Method (_L21) { TRCB = 0x21 }
        Method (_E22) { TRCB = 0x22 }
    }

    Scope (\_SB)
    {
        Device (WAK1)
        {
            Name (_HID, "QRV0A03")
            Name (_PRW, Package () { 0x22, 0x03 })
        }
    }
}
