// The sample I/O expert "sampleio": the driver of the digital I/O module and its scan engine.
// It reports the module under a name of its own ("dio0") with the module's GUID, so the
// framework merges its answer with the hardware expert's; the scan engine is its alone.
#include "SampleExpert.h"

namespace {

using namespace sample;

constexpr const char16_t* kVendor = u"Example Instruments";

const Description& Drivers() {
    static const Description description{
        {0x8E5C1A70u, 0x3F2D, 0x4B9E, {0xA1, 0x57, 0x21, 0x6B, 0x0C, 0x4D, 0x90, 0x02}},
        u"Example I/O driver",
        u"1.4.0",
        u"sampleio",
        {
            {u"dio0",
             u"Digital I/O",
             kSampleItem_DigitalIoModule,
             10,
             {Text(vqSysAttrTag_VendorName, kVendor), Text(vqSysAttrTag_ModelName, u"EX-DIO32 digital I/O"),
              Text(kSampleAttr_FirmwareVersion, u"1.4.0"), Real(kSampleAttr_ScanRateHz, 1000.0)}},
            {u"scan",
             u"I/O scan engine",
             {0x5A3D0100u, 0x7C41, 0x4E2B, {0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
             10,
             {Text(vqSysAttrTag_VendorName, kVendor),
              Text(vqSysAttrTag_ModelName, u"EX-Scan I/O scan engine"),
              Text(kSampleAttr_FirmwareVersion, u"1.4.0"), Real(kSampleAttr_ScanRateHz, 1000.0)}},
        }};
    return description;
}

}  // namespace

ZR_SAMPLE_EXPORT HRESULT createSampleIoExpert(IvqSysExpert** expert) {
    return Create(Drivers(), expert);
}
