// The sample hardware expert "samplehw": the inventory of the simulated controller, its chassis
// and the three modules in the chassis slots, with vendor, model and serial number.
#include "SampleExpert.h"

namespace {

using namespace sample;

constexpr const char16_t* kVendor = u"Example Instruments";
constexpr DWORD kVendorNumber = 0x1E57;

// Puts n into the first field and its low byte into the last one: ItemGuid(0x10) starts with
// 0x5A3D0010 and ends with 0x10. Each item needs a different n, since equal GUIDs mean the same
// item. ItemGuid(0x02) is not the GUID of the digital I/O module, whose constant has other bytes
// in between, so "mod2" must use kSampleItem_DigitalIoModule to be merged.
GUID ItemGuid(uint32_t n) {
    return {0x5A3D0000u + n, 0x7C41, 0x4E2B, {0x9A, 0x10, 0, 0, 0, 0, 0, uint8_t(n)}};
}

// Built on the first call and then shared by every expert of this factory. It has to be static
// because SampleExpert stores a reference to it. The three modules carry a slot number and a
// channel count; the controller and the chassis do not. Numbers must go through the helper that
// matches their tag, Integer for the slot and Unsigned for the channels, because the helper
// decides which type the bag receives.
const Description& Inventory() {
    static const Description description{
        {0x8E5C1A70u, 0x3F2D, 0x4B9E, {0xA1, 0x57, 0x21, 0x6B, 0x0C, 0x4D, 0x90, 0x01}},
        u"Example hardware inventory",
        u"1.0.0",
        u"samplehw",
        {
            {u"controller",
             u"Controller",
             ItemGuid(0x10),
             20,
             {Text(vqSysAttrTag_VendorName, kVendor), Unsigned(vqSysAttrTag_VendorNumber, kVendorNumber),
              Text(vqSysAttrTag_ModelName, u"EX-8100 controller"), Unsigned(vqSysAttrTag_ModelNumber, 0x8100),
              Text(kSampleAttr_SerialNumber, u"EXI8100-000417"),
              Text(kSampleAttr_FirmwareVersion, u"3.2.1")}},
            {u"chassis",
             u"Chassis",
             ItemGuid(0x11),
             20,
             {Text(vqSysAttrTag_VendorName, kVendor), Unsigned(vqSysAttrTag_VendorNumber, kVendorNumber),
              Text(vqSysAttrTag_ModelName, u"EX-C04 4-slot chassis"),
              Unsigned(vqSysAttrTag_ModelNumber, 0x0C04), Text(kSampleAttr_SerialNumber, u"EXIC04-001982")}},
            {u"mod1",
             u"Slot 1",
             ItemGuid(0x01),
             20,
             {Text(vqSysAttrTag_VendorName, kVendor), Unsigned(vqSysAttrTag_VendorNumber, kVendorNumber),
              Text(vqSysAttrTag_ModelName, u"EX-AI16 analog input"),
              Unsigned(vqSysAttrTag_ModelNumber, 0x0A16), Text(kSampleAttr_SerialNumber, u"EXIAI16-220187"),
              Integer(kSampleAttr_SlotNumber, 1), Unsigned(kSampleAttr_ChannelCount, 16)}},
            {u"mod2",
             u"Slot 2",
             kSampleItem_DigitalIoModule,
             20,
             {Text(vqSysAttrTag_VendorName, kVendor), Unsigned(vqSysAttrTag_VendorNumber, kVendorNumber),
              Text(vqSysAttrTag_ModelName, u"EX-DIO32 digital I/O"),
              Unsigned(vqSysAttrTag_ModelNumber, 0x0D32), Text(kSampleAttr_SerialNumber, u"EXIDIO32-220311"),
              Integer(kSampleAttr_SlotNumber, 2), Unsigned(kSampleAttr_ChannelCount, 32)}},
            {u"mod3",
             u"Slot 3",
             ItemGuid(0x03),
             20,
             {Text(vqSysAttrTag_VendorName, kVendor), Unsigned(vqSysAttrTag_VendorNumber, kVendorNumber),
              Text(vqSysAttrTag_ModelName, u"EX-CAN2 CAN interface"),
              Unsigned(vqSysAttrTag_ModelNumber, 0x0C02), Text(kSampleAttr_SerialNumber, u"EXICAN2-219954"),
              Integer(kSampleAttr_SlotNumber, 3), Unsigned(kSampleAttr_ChannelCount, 2)}},
        }};
    return description;
}

}  // namespace

// Each call gives a separate expert over the same inventory; a null output is answered with
// E_POINTER.
ZR_SAMPLE_EXPORT HRESULT createSampleHardwareExpert(IvqSysExpert** expert) {
    return Create(Inventory(), expert);
}
