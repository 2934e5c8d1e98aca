// What the sample experts share: the attributes of their own group (0x20 in the top byte; the
// framework checks and fills only the system's group 0x01, these travel through it untouched)
// and the GUID of the item that both experts report.
#ifndef ZROSTRA_EXAMPLES_SAMPLETAGS_H
#define ZROSTRA_EXAMPLES_SAMPLETAGS_H

#include "vqSysPropertyBag.h"

constexpr vqSysAttributeTagID kSampleAttr_SerialNumber = 0x20001000u;     // String
constexpr vqSysAttributeTagID kSampleAttr_SlotNumber = 0x20002000u;       // Integer
constexpr vqSysAttributeTagID kSampleAttr_ChannelCount = 0x20003000u;     // UnsignedInteger
constexpr vqSysAttributeTagID kSampleAttr_FirmwareVersion = 0x20004000u;  // String
constexpr vqSysAttributeTagID kSampleAttr_ScanRateHz = 0x20005000u;       // Double

// The digital I/O module in slot 2: the hardware expert finds it in the chassis, the I/O
// expert drives it. Both give it this GUID in their driver slots, so the framework recognises
// one item and merges the two answers.
inline constexpr GUID kSampleItem_DigitalIoModule = {
    0x5A3D0002u, 0x7C41, 0x4E2B, {0x9A, 0x10, 0x00, 0x00, 0x0D, 0x32, 0x00, 0x02}};

#endif  // ZROSTRA_EXAMPLES_SAMPLETAGS_H
