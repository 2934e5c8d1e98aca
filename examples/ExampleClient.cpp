// The example client: instantiates the framework under the example controller root, searches
// every item of the system and prints each bag of the answer, one bag per item, merged from every
// expert that reports the item. Built from include/ alone and linked against libzrostra.so.
//
//   example-client [--root DIR] [--experts A,B | --exclude A,B] [--match all|any|none|present]
//                  [--filter NAME=VALUE]... [--xml]
//   example-client [--root DIR] [--experts A,B | --exclude A,B] --list-experts
//
// Exit status: 0 items found, 1 none, 2 a usage or other error (see --help).
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SampleTags.h"
#include "vqSysAttributeTags.h"
#include "vqSysFramework.h"

#ifndef ZR_EXAMPLE_DEFAULT_ROOT
// Used as the controller root when neither --root nor the ZR_CONTROLLER_ROOT variable gives one.
// The surrounding guard lets the build define its own value first.
#define ZR_EXAMPLE_DEFAULT_ROOT ""
#endif

namespace {

// One row of the table that is searched both ways: by tag when a property is printed, by name when
// a --filter term is read. A new attribute needs one row to serve both.
struct TagName {
    vqSysAttributeTagID tag;
    const char* name;
    // Decides how a --filter value is parsed and which setter receives it. Printing does not use
    // it: the table asks the bag itself for the type of each property.
    vqSysAttributeType type;
};

// The system's attributes, then the sample experts' own.
const TagName kTagNames[] = {
    {vqSysAttrTag_ItemURI, "ItemURI", vqSysAttrType_String},
    {vqSysAttrTag_HasBusAddress, "HasBusAddress", vqSysAttrType_Boolean},
    {vqSysAttrTag_BusKind, "BusKind", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_VendorNumber, "VendorNumber", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_VendorName, "VendorName", vqSysAttrType_String},
    {vqSysAttrTag_ModelNumber, "ModelNumber", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_ModelName, "ModelName", vqSysAttrType_String},
    {vqSysAttrTag_String007, "String007", vqSysAttrType_String},
    {vqSysAttrTag_Bool008, "Bool008", vqSysAttrType_Boolean},
    {vqSysAttrTag_ExcludeFromMatching, "ExcludeFromMatching", vqSysAttrType_Boolean},
    {vqSysAttrTag_ConnectsToBusName, "ConnectsToBusName", vqSysAttrType_String},
    {vqSysAttrTag_Int00B, "Int00B", vqSysAttrType_Integer},
    {vqSysAttrTag_Int00C, "Int00C", vqSysAttrType_Integer},
    {vqSysAttrTag_MergeConflictTag, "MergeConflictTag", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_Bool010, "Bool010", vqSysAttrType_Boolean},
    {vqSysAttrTag_Timestamp011, "Timestamp011", vqSysAttrType_Timestamp},
    {vqSysAttrTag_Double012, "Double012", vqSysAttrType_Double},
    {vqSysAttrTag_Bool014, "Bool014", vqSysAttrType_Boolean},
    {vqSysAttrTag_Timestamp015, "Timestamp015", vqSysAttrType_Timestamp},
    {vqSysAttrTag_Double016, "Double016", vqSysAttrType_Double},
    {vqSysAttrTag_Timestamp017, "Timestamp017", vqSysAttrType_Timestamp},
    {vqSysAttrTag_UInt018, "UInt018", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt019, "UInt019", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt01A, "UInt01A", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt01B, "UInt01B", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_NumberOfDrivers, "NumberOfDrivers", vqSysAttrType_Integer},
    {vqSysAttrTag_DriverItemId0, "DriverItemId0", vqSysAttrType_String},
    {vqSysAttrTag_DriverExpertName0, "DriverExpertName0", vqSysAttrType_String},
    {vqSysAttrTag_DriverUserAlias0, "DriverUserAlias0", vqSysAttrType_String},
    {vqSysAttrTag_Bool020, "Bool020", vqSysAttrType_Boolean},
    {vqSysAttrTag_DriverItemGuid0, "DriverItemGuid0", vqSysAttrType_GUID},
    {vqSysAttrTag_Int024, "Int024", vqSysAttrType_Integer},
    {vqSysAttrTag_String025, "String025", vqSysAttrType_String},
    {vqSysAttrTag_ProvidesBusKind, "ProvidesBusKind", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_ProvidesBusName, "ProvidesBusName", vqSysAttrType_String},
    {vqSysAttrTag_ProvidesBus, "ProvidesBus", vqSysAttrType_Boolean},
    {vqSysAttrTag_DriverPrecedence0, "DriverPrecedence0", vqSysAttrType_Integer},
    {vqSysAttrTag_Int02B, "Int02B", vqSysAttrType_Integer},
    {vqSysAttrTag_String02C, "String02C", vqSysAttrType_String},
    {vqSysAttrTag_String02D, "String02D", vqSysAttrType_String},
    {vqSysAttrTag_Double02E, "Double02E", vqSysAttrType_Double},
    {vqSysAttrTag_String02F, "String02F", vqSysAttrType_String},
    {vqSysAttrTag_Int030, "Int030", vqSysAttrType_Integer},
    {vqSysAttrTag_Int031, "Int031", vqSysAttrType_Integer},
    {vqSysAttrTag_Int032, "Int032", vqSysAttrType_Integer},
    {vqSysAttrTag_String033, "String033", vqSysAttrType_String},
    {vqSysAttrTag_Bool034, "Bool034", vqSysAttrType_Boolean},
    {vqSysAttrTag_Int035, "Int035", vqSysAttrType_Integer},
    {vqSysAttrTag_Int036, "Int036", vqSysAttrType_Integer},
    {vqSysAttrTag_DriverVersion0, "DriverVersion0", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_Bool038, "Bool038", vqSysAttrType_Boolean},
    {vqSysAttrTag_NumberOfServices, "NumberOfServices", vqSysAttrType_Integer},
    {vqSysAttrTag_ServiceType0, "ServiceType0", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_Int03B, "Int03B", vqSysAttrType_Integer},
    {vqSysAttrTag_String03C, "String03C", vqSysAttrType_String},
    {vqSysAttrTag_String03D, "String03D", vqSysAttrType_String},
    {vqSysAttrTag_UInt03E, "UInt03E", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_Int03F, "Int03F", vqSysAttrType_Integer},
    {vqSysAttrTag_UInt040, "UInt040", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_Int041, "Int041", vqSysAttrType_Integer},
    {vqSysAttrTag_UInt042, "UInt042", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_String043, "String043", vqSysAttrType_String},
    {vqSysAttrTag_UInt044, "UInt044", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_String045, "String045", vqSysAttrType_String},
    {vqSysAttrTag_Int046, "Int046", vqSysAttrType_Integer},
    {vqSysAttrTag_UInt047, "UInt047", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_Int048, "Int048", vqSysAttrType_Integer},
    {vqSysAttrTag_String049, "String049", vqSysAttrType_String},
    {vqSysAttrTag_Timestamp051, "Timestamp051", vqSysAttrType_Timestamp},
    {vqSysAttrTag_Bool052, "Bool052", vqSysAttrType_Boolean},
    {vqSysAttrTag_String053, "String053", vqSysAttrType_String},
    {vqSysAttrTag_DriverFlag0, "DriverFlag0", vqSysAttrType_Boolean},
    {vqSysAttrTag_Bool055, "Bool055", vqSysAttrType_Boolean},
    {vqSysAttrTag_Bool056, "Bool056", vqSysAttrType_Boolean},
    {vqSysAttrTag_Tag059, "Tag059", vqSysAttributeType(0)},
    {vqSysAttrTag_Tag05A, "Tag05A", vqSysAttributeType(0)},
    {vqSysAttrTag_Int069, "Int069", vqSysAttrType_Integer},
    {vqSysAttrTag_Bool06B, "Bool06B", vqSysAttrType_Boolean},
    {vqSysAttrTag_String06D, "String06D", vqSysAttrType_String},
    {vqSysAttrTag_String06E, "String06E", vqSysAttrType_String},
    {vqSysAttrTag_Bool072, "Bool072", vqSysAttrType_Boolean},
    {vqSysAttrTag_UInt073, "UInt073", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_String074, "String074", vqSysAttrType_String},
    {vqSysAttrTag_String075, "String075", vqSysAttrType_String},
    {vqSysAttrTag_Int076, "Int076", vqSysAttrType_Integer},
    {vqSysAttrTag_Int078, "Int078", vqSysAttrType_Integer},
    {vqSysAttrTag_Int079, "Int079", vqSysAttrType_Integer},
    {vqSysAttrTag_UInt07A, "UInt07A", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt085, "UInt085", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt086, "UInt086", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_String0A0, "String0A0", vqSysAttrType_String},
    {vqSysAttrTag_UInt0A1, "UInt0A1", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt0A2, "UInt0A2", vqSysAttrType_UnsignedInteger},
    {vqSysAttrTag_UInt0A3, "UInt0A3", vqSysAttrType_UnsignedInteger},
    {kSampleAttr_SerialNumber, "SerialNumber", vqSysAttrType_String},
    {kSampleAttr_SlotNumber, "SlotNumber", vqSysAttrType_Integer},
    {kSampleAttr_ChannelCount, "ChannelCount", vqSysAttrType_UnsignedInteger},
    {kSampleAttr_FirmwareVersion, "FirmwareVersion", vqSysAttrType_String},
    {kSampleAttr_ScanRateHz, "ScanRateHz", vqSysAttrType_Double},
};

// Expects a base tag, with the array index already taken off, because the table holds no row per
// array element. The answer points into the static table, or is null for an unlisted tag.
const TagName* FindTag(vqSysAttributeTagID base) {
    for (const TagName& t : kTagNames) {
        if (t.tag == base) return &t;
    }
    return nullptr;
}

// "VendorName", "DriverItemId0[1]" for element 1 of an array, or the tag in hex.
std::string TagText(vqSysAttributeTagID tag) {
    // The low bits of a tag carry the array index. Subtracting them gives the base tag of element
    // 0, the one the table can know: for element 1 of DriverItemId0 the index is 1 and the base is
    // DriverItemId0 itself.
    const vqSysAttributeTagID index = tag & vqSysAttrTag_MaxArrayIndex;
    const TagName* known = FindTag(tag - index);
    char text[64];
    // An unlisted tag is printed whole, index bits included, so that two elements of an unknown
    // array still read differently.
    if (known == nullptr) {
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(tag));
    } else if (index == 0) {
        std::snprintf(text, sizeof text, "%s", known->name);
    } else {
        std::snprintf(text, sizeof text, "%s[%u]", known->name, static_cast<unsigned>(index));
    }
    return text;
}

// There is no default label, so a type outside the cases leaves the switch and gets the question
// mark below it. The answers have at most 9 characters, the width of the type column in
// PrintTable.
const char* TypeText(vqSysAttributeType type) {
    switch (type) {
        case vqSysAttrType_Boolean:
            return "Boolean";
        case vqSysAttrType_Integer:
            return "Integer";
        case vqSysAttrType_UnsignedInteger:
            return "Unsigned";
        case vqSysAttrType_Double:
            return "Double";
        case vqSysAttrType_GUID:
            return "GUID";
        case vqSysAttrType_String:
            return "String";
        case vqSysAttrType_Timestamp:
            return "Timestamp";
    }
    return "?";
}

// UTF-16 to UTF-8, joining surrogate pairs on the way. A null text gives an empty string, so a
// caller can pass an OwnedString that a failed getter left unfilled.
std::string ToUtf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char16_t* p = text; *p != 0; ++p) {
        uint32_t c = *p;
        // Reading p[1] stays inside the text: *p is not the terminator here, so p[1] is at worst
        // the terminator itself, which fails the range test.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            // The high half gives the upper 10 bits and the low half the lower 10. D83D DE00
            // becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            // Steps over the low half, which the loop would otherwise convert a second time as a
            // character of its own.
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Four bytes carry 3 + 6 + 6 + 6 bits. For 0x1F600 they are F0, 9F, 98 and 80.
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The way back from UTF-8, for text from the command line that goes to the framework: expert names
// and string filter values.
std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t extra = 0;
        // The lead byte tells how many bytes follow, and its mask leaves only its data bits. The
        // tests run from the highest range down because each compares only the lower bound. C3 A9
        // takes the last branch: 0xC3 & 0x1F is 3, with one byte to come.
        if (b >= 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else if (b >= 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            extra = 1;
        }
        ++i;
        // Each following byte adds 6 bits: 3 and A9 give (3 << 6) | 0x29 = 0xE9. The size test
        // keeps a sequence cut short by the end of the text from reading past it.
        for (; extra > 0 && i < text.size(); --extra, ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        if (c >= 0x10000) {
            // Code points from 0x10000 up need two UTF-16 units. 0x1F600 leaves 0xF600, whose
            // upper bits 0x3D give D83D and whose lower bits 0x200 give DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

// A string the framework handed out, freed when the holder goes.
struct OwnedString {
    // Its address is given to a getter as the output argument. One holder serves one getter call:
    // a second fill would overwrite the first pointer, and that string would never be freed.
    OLECHAR* text = nullptr;
    // The holder must not be copied, since both copies would free the same string. The callers
    // keep it as a local and pass on only the text or its address.
    ~OwnedString() { ZRSysFreeString(text); }
};

std::string GuidText(const GUID& g) {
    // The braces, 32 hex digits and 4 hyphens make 38 characters, and the terminator the 39th.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The value of one property as text for the table. The type must be the one the bag reports for
// this tag, since it selects the getter.
std::string ValueText(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type) {
    // Starts empty because this is also the answer when a getter fails: the row is then printed
    // with its name and type but no value.
    char text[64] = "";
    switch (type) {
        case vqSysAttrType_Boolean: {
            BOOL v = 0;
            if (SUCCEEDED(bag->GetBooleanProperty(tag, &v))) return v ? "TRUE" : "FALSE";
            break;
        }
        case vqSysAttrType_Integer: {
            LONG v = 0;
            if (SUCCEEDED(bag->GetIntegerProperty(tag, &v))) std::snprintf(text, sizeof text, "%d", int(v));
            return text;
        }
        case vqSysAttrType_UnsignedInteger: {
            DWORD v = 0;
            if (SUCCEEDED(bag->GetUnsignedIntegerProperty(tag, &v))) {
                // Small values are printed in decimal only, larger ones in hexadecimal as well:
                // 255 gives "255", 256 gives "256 (0x100)".
                if (v < 0x100) {
                    std::snprintf(text, sizeof text, "%u", unsigned(v));
                } else {
                    std::snprintf(text, sizeof text, "%u (0x%X)", unsigned(v), unsigned(v));
                }
            }
            return text;
        }
        case vqSysAttrType_Double: {
            double v = 0;
            if (SUCCEEDED(bag->GetDoubleProperty(tag, &v))) std::snprintf(text, sizeof text, "%g", v);
            return text;
        }
        case vqSysAttrType_GUID: {
            GUID v{};
            if (SUCCEEDED(bag->GetGuidProperty(tag, &v))) return GuidText(v);
            break;
        }
        case vqSysAttrType_String: {
            OwnedString v;
            // The UTF-8 copy is complete before v goes out of scope and frees the framework's
            // string.
            if (SUCCEEDED(bag->GetStringProperty(tag, &v.text))) return "\"" + ToUtf8(v.text) + "\"";
            break;
        }
        case vqSysAttrType_Timestamp: {
            // The UTC getter belongs to a second interface of the bag, so it has to be asked for
            // first. A bag that does not offer it leaves the value empty.
            IvqSysPropertyBag2* bag2 = nullptr;
            vqSysAttrTimestampUTC v{};
            if (SUCCEEDED(bag->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&bag2)))) {
                if (SUCCEEDED(bag2->GetTimestampPropertyUTC(tag, &v))) {
                    // The four words are printed as raw hexadecimal in index order, with a point
                    // between the second and the third. The timestamp is not turned into a
                    // calendar date.
                    std::snprintf(text, sizeof text, "%08X%08X.%08X%08X", unsigned(v.Words[0]),
                                  unsigned(v.Words[1]), unsigned(v.Words[2]), unsigned(v.Words[3]));
                }
                // Gives back the reference QueryInterface added, whether or not the timestamp
                // could be read.
                bag2->Release();
            }
            return text;
        }
    }
    return text;
}

// The readable form: the item URI, then one line per property in tag order.
void PrintTable(IvqSysPropertyBag* bag) {
    OwnedString uri;
    // The result is not tested: if the getter leaves the pointer null, ToUtf8 turns it into an
    // empty heading and the properties still follow.
    bag->GetStringProperty(vqSysAttrTag_ItemURI, &uri.text);
    std::printf("%s\n", ToUtf8(uri.text).c_str());
    IvqSysEnumPropertyTag* tags = nullptr;
    if (FAILED(bag->EnumProperties(&tags)) || tags == nullptr) return;
    vqSysAttributeTagID tag = 0;
    ULONG fetched = 0;
    // Asked for one element, Next answers S_OK while it delivers one and S_FALSE with a count of 0
    // at the end. Testing for S_OK rather than for success is what ends the loop, as S_FALSE is a
    // success code.
    while (tags->Next(1, &tag, &fetched) == S_OK && fetched == 1) {
        // The URI is already printed as the heading of this bag.
        if (tag == vqSysAttrTag_ItemURI) continue;
        vqSysAttributeType type{};
        // The type comes from the bag, not from the name table, so a tag the table does not know
        // is still printed with its value. A property whose type cannot be read is left out.
        if (FAILED(bag->GetPropertyType(tag, &type))) continue;
        std::printf("  %-22s %-9s %s\n", TagText(tag).c_str(), TypeText(type),
                    ValueText(bag, tag, type).c_str());
    }
    tags->Release();
    std::printf("\n");
}

// The XML form of one bag, as the framework writes it.
bool PrintXml(IvqSysFramework* framework, IvqSysPropertyBag* bag) {
    IvqSysFramework4* framework4 = nullptr;
    if (FAILED(framework->QueryInterface(IID_IvqSysFramework4, reinterpret_cast<void**>(&framework4))))
        return false;
    OwnedString xml;
    // The result is kept aside so that the interface is released on success and failure alike
    // before the result is tested.
    const HRESULT hr = framework4->SerializePropertyBag(bag, vqSysBagSerializationType_Xml, &xml.text);
    framework4->Release();
    if (FAILED(hr)) return false;
    // Writes only the element of this one bag. The XML declaration and the enclosing PropertyBags
    // element come from main, around the loop over the items.
    std::printf("%s\n", ToUtf8(xml.text).c_str());
    return true;
}

// ---- Results and messages ----

// The exit status: items found, none found, and usage or any other error.
constexpr int kExitFound = 0;
// Kept apart from the error status so that a script can tell an empty answer from a failed run.
// The usage text states these same numbers and must change with them.
constexpr int kExitNone = 1;
constexpr int kExitError = 2;

// One row of the table behind ResultText. A code without a row is still reported, but only as a
// number.
struct ResultName {
    HRESULT code;
    const char* name;
    const char* meaning;
};

// S_FALSE is listed although it is a success code, because LoadedExperts treats it as a failure to
// list and main then prints it through ResultText.
const ResultName kResultNames[] = {
    {S_FALSE, "S_FALSE", "success that found, added or changed nothing"},
    {E_NOTIMPL, "E_NOTIMPL", "not implemented (remote and file targets, or an expert without the operation)"},
    {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer the interface asked for"},
    {E_POINTER, "E_POINTER", "a required pointer argument is null"},
    {E_FAIL, "E_FAIL", "unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "an unexpected exception inside the framework or an expert"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access denied"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "memory exhausted"},
    {E_INVALIDARG, "E_INVALIDARG", "an argument is not valid"},
    {vqSysErr_PropertyTypeMismatch, "vqSysErr_PropertyTypeMismatch",
     "a property holds another attribute type than asked for or required"},
    {vqSysErr_PropertyNotFound, "vqSysErr_PropertyNotFound",
     "no property with this tag; a required property of an expert's bag is missing"},
    {vqSysErr_InvalidItemUri, "vqSysErr_InvalidItemUri",
     "the item URI, a part of it or its target is malformed"},
    {vqSysErr_ExpertNotFound, "vqSysErr_ExpertNotFound",
     "a named expert does not exist or is not loaded; no expert is available or selected"},
    {vqSysErr_ItemNotFound, "vqSysErr_ItemNotFound", "the item was not found; no expert handled the request"},
    {vqSysErr_InvalidMode, "vqSysErr_InvalidMode",
     "a mode, policy or other enumeration argument is out of range"},
    {vqSysErr_RefreshSoftFailure, "vqSysErr_RefreshSoftFailure",
     "an expert's refresh answer that still counts with the successes"},
    {vqSysErr_CallbackAlreadyRegistered, "vqSysErr_CallbackAlreadyRegistered",
     "a notification callback is already registered on this framework object"},
    {vqSysErr_AliasConflict, "vqSysErr_AliasConflict", "a new user alias conflicts with another item"},
    {vqSysErr_NoChangesToApply, "vqSysErr_NoChangesToApply", "nothing to create or persist"},
    {vqSysErr_ValidationRejected1, "vqSysErr_ValidationRejected1", "an expert rejected the property change"},
    {vqSysErr_ValidationRejected2, "vqSysErr_ValidationRejected2", "an expert rejected the property change"},
    {vqSysErr_PropertyNotAccepted, "vqSysErr_PropertyNotAccepted",
     "a changed property that no expert validated"},
    {vqSysErr_AmbiguousImportMatch, "vqSysErr_AmbiguousImportMatch",
     "import: a destination item claimed by several source items, or several candidate destinations"},
    {vqSysErr_NoImportDestination, "vqSysErr_NoImportDestination",
     "import: a source item without a destination, and none can be created"},
    {vqSysErr_CreateNotHandled, "vqSysErr_CreateNotHandled", "no expert handles the creation of this item"},
};

// "vqSysErr_ExpertNotFound (0x80040374): a named expert does not exist ..."
std::string ResultText(HRESULT hr) {
    // Holds "0x", 8 digits and the terminator, 11 characters in all. The cast to unsigned prints a
    // negative HRESULT as its bit pattern, such as 0x80040374.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    for (const ResultName& r : kResultNames) {
        if (r.code == hr) return std::string(r.name) + " (" + code + "): " + r.meaning;
    }
    return std::string("result ") + code;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf: the format is parameter 1 and the values start at 2.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Messages go to standard error so that standard output holds nothing but the answer, which
// matters most when that answer is an XML document.
void Error(const char* format, ...) {
    std::fprintf(stderr, "example-client: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
}

const char kUsage[] =
    "usage: example-client [--root DIR] [--experts A,B | --exclude A,B]\n"
    "                      [--match all|any|none|present] [--filter NAME=VALUE]... [--xml]\n"
    "       example-client [--root DIR] [--experts A,B | --exclude A,B] --list-experts\n"
    "Searches every item of the controller and prints one bag per item.\n"
    "  --root DIR      the controller root; default: $ZR_CONTROLLER_ROOT when set, else the\n"
    "                  example root of the build\n"
    "  --experts A,B   ask only these experts (their programmatic names)\n"
    "  --exclude A,B   ask every expert but these\n"
    "  --filter N=V    keep only the items whose attribute N equals V (repeatable); N is an\n"
    "                  attribute name as the table shows it, V of its type: text, TRUE or\n"
    "                  FALSE, a signed or an unsigned 32-bit integer, or a number\n"
    "  --match M       how the filter terms combine: all (default), any, none, or present\n"
    "                  (the item has every attribute named, whatever its value)\n"
    "  --xml           print one XML document of the bags on standard output instead of a\n"
    "                  table; the count goes to standard error\n"
    "  --list-experts  print the experts the framework loaded, and those declared but not loaded\n"
    "  -h, --help      print this text\n"
    "Exit status: 0 items found (or experts listed), 1 no item found, 2 a usage or other error.\n";

// The stream decides the status: text asked for with --help goes to standard output and counts as
// success, while the same text after a mistake goes to standard error with the error status.
int Usage(FILE* to) {
    std::fputs(kUsage, to);
    return to == stdout ? kExitFound : kExitError;
}

// A usage error: what is wrong, then the usage text.
int UsageError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Answers the error status, so ParseOptions and main can report and leave in a single return
// statement. It repeats the body of Error because a variadic function cannot pass its arguments on
// to another one.
int UsageError(const char* format, ...) {
    std::fprintf(stderr, "example-client: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    return Usage(stderr);
}

// ---- Filter terms ----

const TagName* FindTagByName(const std::string& name) {
    // The comparison is exact and respects case. The table has base names only, so
    // "DriverItemId0[1]", as TagText prints an array element, is not found.
    for (const TagName& t : kTagNames) {
        if (name == t.name) return &t;
    }
    return nullptr;
}

// Accepts just these spellings, so "True" or "yes" is refused. On false *value is left as it was.
bool ParseBoolean(const std::string& text, BOOL* value) {
    if (text == "TRUE" || text == "true" || text == "1") {
        *value = TRUE;
    } else if (text == "FALSE" || text == "false" || text == "0") {
        *value = FALSE;
    } else {
        return false;
    }
    return true;
}

// A whole decimal, hexadecimal (0x) or octal (0) number in [low, high]: no sign for the
// unsigned type, no blank, nothing after it.
bool ParseInteger(const std::string& text, long long low, long long high, long long* value) {
    // strtoll would skip leading blanks silently, so they are refused before it runs.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtoll takes a sign even where the range has no negative numbers. Without this test "-0"
    // and "+5" would pass as unsigned values.
    if (low >= 0 && (text[0] == '-' || text[0] == '+')) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would be taken for a failure of this one.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "31" and "0x1F" both give 31, while "010" is octal and gives
    // 8. The 64-bit result holds the signed and the unsigned 32-bit range, so one function serves
    // both.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // Refuses, in this order, an overflow of long long, a text without digits, anything after the
    // number ("12x" stops at the x), and a value outside the range.
    if (errno != 0 || end == text.c_str() || *end != 0 || v < low || v > high) return false;
    *value = v;
    return true;
}

bool ParseDouble(const std::string& text, double* value) {
    // As in ParseInteger, strtod would otherwise skip leading blanks.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan" as numbers, and the last test refuses them. A number too
    // large for a double, such as 1e999, is caught by errno.
    if (errno != 0 || end == text.c_str() || *end != 0 || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// "NAME=VALUE" into the filter bag, typed by the attribute's type. False, with the reason
// printed, for a term without "=", an unknown name, a value not of the attribute's type, or an
// attribute that cannot be filtered on here.
bool AddFilter(IvqSysPropertyBag* filter, const std::string& term) {
    // Splits at the first "=", so the value may contain further ones: "ModelName=a=b" asks for the
    // value "a=b". An empty value passes this step, an empty name does not.
    const size_t eq = term.find('=');
    if (eq == std::string::npos || eq == 0) {
        // Prints the usage text as well. Its status is dropped because this function answers only
        // true or false, and main turns false into the same error status.
        UsageError("--filter takes NAME=VALUE, not \"%s\"", term.c_str());
        return false;
    }
    const std::string name = term.substr(0, eq);
    const std::string value = term.substr(eq + 1);
    const TagName* known = FindTagByName(name);
    if (known == nullptr) {
        Error("--filter: unknown attribute \"%s\" (the names are those the table shows, such as ModelName)",
              name.c_str());
        return false;
    }
    HRESULT hr = S_OK;
    // Stays null unless the value cannot be parsed as the attribute's type. In that case no setter
    // has run and hr is still S_OK, so the two failures are reported separately below.
    const char* expected = nullptr;
    switch (known->type) {
        case vqSysAttrType_String:
            // The converted string is a temporary that lives to the end of this statement, so the
            // pointer is valid for the whole call.
            hr = filter->SetStringProperty(known->tag, FromUtf8(value).c_str());
            break;
        case vqSysAttrType_Boolean: {
            BOOL v = FALSE;
            if (ParseBoolean(value, &v))
                hr = filter->SetBooleanProperty(known->tag, v);
            else
                expected = "TRUE or FALSE (a Boolean)";
            break;
        }
        case vqSysAttrType_Integer: {
            long long v = 0;
            // The range passed in is what makes the narrowing to LONG lossless: 2147483648 is
            // refused here instead of wrapping to a negative number.
            if (ParseInteger(value, INT32_MIN, INT32_MAX, &v))
                hr = filter->SetIntegerProperty(known->tag, LONG(v));
            else
                expected = "a signed 32-bit integer (-2147483648 to 2147483647)";
            break;
        }
        case vqSysAttrType_UnsignedInteger: {
            long long v = 0;
            // A low bound of 0 also makes ParseInteger refuse a sign, so "-1" cannot turn into
            // 4294967295.
            if (ParseInteger(value, 0, UINT32_MAX, &v))
                hr = filter->SetUnsignedIntegerProperty(known->tag, DWORD(v));
            else
                expected = "an unsigned 32-bit integer (0 to 4294967295)";
            break;
        }
        case vqSysAttrType_Double: {
            double v = 0;
            if (ParseDouble(value, &v))
                hr = filter->SetDoubleProperty(known->tag, v);
            else
                expected = "a finite number (a Double)";
            break;
        }
        // GUID and Timestamp attributes end here, since there is no parser for their text form.
        default:
            Error(
                "--filter: %s is a %s attribute; this client filters on text, Boolean, integer and Double "
                "attributes only",
                name.c_str(), TypeText(known->type));
            return false;
    }
    if (expected != nullptr) {
        Error("--filter %s takes %s, not \"%s\"", name.c_str(), expected, value.c_str());
        return false;
    }
    // The value had the right form, but the filter bag refused it.
    if (FAILED(hr)) {
        Error("--filter: cannot filter on \"%s\": %s", term.c_str(), ResultText(hr).c_str());
        return false;
    }
    return true;
}

// ---- The plug-in INI file, read to tell which declared experts did not load ----

const char kPluginIni[] = "/c/zr-rt/system/zrostra.ini";

// One complete section of the INI file. ReadDeclaredExperts keeps a section only when the name,
// the path and the factory are all filled in.
struct DeclaredExpert {
    std::string section;
    std::string path;     // the controller path of its module, as written
    std::string factory;  // its ExpertFactory
};

// Cuts blanks and control characters from both ends, including the carriage return that getline
// leaves on lines ending in CR LF. The casts to unsigned char matter: where char is signed, the
// bytes of a UTF-8 character would count as negative and be cut too.
std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    // For a text of blanks only, begin has reached end and the result is empty.
    return text.substr(begin, end - begin);
}

bool SameText(const std::string& a, const std::string& b) {
    // Settles most unequal pairs early, and makes b[i] valid in the loop, which is bounded by the
    // size of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts before the
        // calls.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The sections that declare an expert (a name, "Path" and "ExpertFactory"), in file order; the
// reading is the framework's in short: ';' comments, "[section]", "name = value" split at the
// first '=', names ignoring case, one pair of enclosing double quotes removed.
std::vector<DeclaredExpert> ReadDeclaredExperts(const std::string& file) {
    std::vector<DeclaredExpert> declared;
    // If the file cannot be opened, the first getline fails and the result is an empty list.
    // ExplainInstantiationFailure therefore tests access to the file before it calls this.
    std::ifstream in(file);
    std::string line;
    DeclaredExpert current;
    // False until the first "[" line, so pairs that stand before any section are ignored.
    bool inSection = false;
    // Closes the section read so far. It runs at each new header and once after the last line, and
    // drops a section that lacks its name, path or factory.
    auto finish = [&]() {
        if (!inSection || current.section.empty() || current.path.empty() || current.factory.empty()) return;
        for (DeclaredExpert& d : declared) {
            if (SameText(d.section, current.section)) {  // a repeated section continues the first
                if (!current.path.empty()) d.path = current.path;
                if (!current.factory.empty()) d.factory = current.factory;
                return;
            }
        }
        declared.push_back(current);
    };
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Has to come before current is reset, or the section just read would be lost.
            finish();
            const size_t close = line.find(']');
            current = DeclaredExpert{};
            // The second argument is a length, not a position: in "[samplehw]" the bracket closes
            // at 9 and 8 characters are taken from position 1. Without a closing bracket the rest
            // of the line is the name.
            current.section =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !inSection) continue;
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // The size test keeps a value that is one lone quote from counting as a pair. Since Trim
        // ran before, blanks inside the quotes are kept.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Within a section the last Path and the last ExpertFactory win. Other keys are ignored.
        if (SameText(key, "Path")) current.path = value;
        if (SameText(key, "ExpertFactory")) current.factory = value;
    }
    // No header follows the last section, so it is closed here.
    finish();
    return declared;
}

// The module's file name without its directory and ".out": "samplehw" for
// "/c/zr-rt/experts/samplehw.out".
std::string ModuleStem(const std::string& path) {
    // For a path without a slash find_last_of answers npos, and npos + 1 wraps to 0, so the whole
    // text is taken.
    std::string stem = path.substr(path.find_last_of('/') + 1);
    // The size must exceed 4 so that a file named just ".out" does not shrink to an empty name.
    // The extension is compared ignoring case.
    if (stem.size() > 4 && SameText(stem.substr(stem.size() - 4), ".out")) stem.resize(stem.size() - 4);
    return stem;
}

// Splits at commas and drops empty parts: "A, ,B" gives A and B, and "," gives nothing.
// ParseOptions uses the empty result to refuse a list without names.
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> names;
    size_t begin = 0;
    // When no comma is left, end is the size of the list and begin moves one past it, which ends
    // the loop. An empty list goes round once and adds nothing.
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos) end = list.size();
        const std::string name = Trim(list.substr(begin, end - begin));
        if (!name.empty()) names.push_back(name);
        begin = end + 1;
    }
    return names;
}

// The programmatic names of the experts EnumSystemExperts reports; false, with the result in
// *hr, when it fails.
struct LoadedExpert {
    // This and the two fields below stay empty when their getter fails. The expert is still added,
    // so it counts in ReportExpertsNotLoaded.
    std::string name;
    std::string displayName;
    std::string version;
};

// Appends to *loaded and always sets *hr, which the caller needs for its message when the answer
// is false.
bool LoadedExperts(IvqSysFramework* framework, std::vector<LoadedExpert>* loaded, HRESULT* hr) {
    IvqSysEnumExpertInfo* experts = nullptr;
    *hr = framework->EnumSystemExperts(u"//localhost", &experts);
    // Only S_OK counts: S_FALSE brings no list to walk and is answered as a failure, with the code
    // left in *hr.
    if (*hr != S_OK || experts == nullptr) return false;
    IvqSysExpertInfo* info = nullptr;
    ULONG fetched = 0;
    while (experts->Next(1, &info, &fetched) == S_OK && fetched == 1) {
        LoadedExpert expert;
        // The three string holders are declared inside the loop so that each turn starts with
        // empty ones and frees its strings at the end.
        OwnedString text;
        if (SUCCEEDED(info->GetProgrammaticName(&text.text))) expert.name = ToUtf8(text.text);
        OwnedString display;
        if (SUCCEEDED(info->GetProductDisplayName(&display.text))) expert.displayName = ToUtf8(display.text);
        OwnedString version;
        if (SUCCEEDED(info->GetProductVersion(&version.text))) expert.version = ToUtf8(version.text);
        // Next hands over one reference with every element, and it is given back here before info
        // is overwritten by the next turn.
        info->Release();
        loaded->push_back(expert);
    }
    experts->Release();
    return true;
}

// The framework's own expert, loaded beside the plug-ins of the INI file.
const char kBuiltInExpert[] = "zrsyscfg";

// Names on standard error the experts the INI file declares that the framework did not load.
// A declared expert counts as loaded when a loaded expert's programmatic name is its section
// name or its module's file name; excluded names are not expected to load. Only a shortfall
// in the count is reported, so an expert named otherwise than its module is not misreported
// while every declared expert loaded.
void ReportExpertsNotLoaded(const std::string& root, const std::vector<LoadedExpert>& loaded,
                            const std::vector<std::string>& excluded) {
    const std::vector<DeclaredExpert> declared = ReadDeclaredExperts(root + kPluginIni);
    // Points into declared, which is const and outlives this list, so the pointers stay valid.
    std::vector<const DeclaredExpert*> expected;
    // An exclusion may name the section or the module file, as either may be the expert's
    // programmatic name.
    for (const DeclaredExpert& d : declared) {
        bool skip = false;
        for (const std::string& name : excluded)
            skip = skip || SameText(name, d.section) || SameText(name, ModuleStem(d.path));
        if (!skip) expected.push_back(&d);
    }
    size_t plugins = 0;
    // The built-in expert has no section in the INI file. Counting it would hide one plug-in that
    // failed.
    for (const LoadedExpert& e : loaded) plugins += SameText(e.name, kBuiltInExpert) ? 0 : 1;
    // With 3 sections, one of them excluded, 2 experts are expected. If zrsyscfg and samplehw
    // loaded, plugins is 1 and the report goes on. Returning here also keeps the unsigned
    // subtraction below from wrapping.
    if (plugins >= expected.size()) return;
    std::vector<const DeclaredExpert*> missing;
    for (const DeclaredExpert* d : expected) {
        bool found = false;
        for (const LoadedExpert& e : loaded)
            found = found || SameText(e.name, d->section) || SameText(e.name, ModuleStem(d->path));
        if (!found) missing.push_back(d);
    }
    // The number comes from the totals and the list below it from the names. The list can be
    // longer when a loaded expert's name matches neither its section nor its module.
    Error("%zu of the %zu experts declared in %s did not load:", expected.size() - plugins, expected.size(),
          kPluginIni);
    for (const DeclaredExpert* d : missing) {
        std::fprintf(stderr, "  [%s] Path = %s, ExpertFactory = %s\n", d->section.c_str(), d->path.c_str(),
                     d->factory.c_str());
    }
    std::fprintf(stderr,
                 "  check that each Path names an expert module under %s (\".out\" is added to a\n"
                 "  file name without a dot) that exports its ExpertFactory; the trace (zrsysdiag.ini)\n"
                 "  says why a module failed\n",
                 root.c_str());
}

// What to check when the framework cannot be instantiated under `root`.
void ExplainInstantiationFailure(const std::string& root, const std::string& experts) {
    struct stat st {};
    // The checks run from the root inwards, to the INI file and then its sections, and the first
    // one that fails ends the function. Each later check relies on the earlier ones having passed.
    if (stat(root.c_str(), &st) != 0) {
        std::fprintf(stderr, "  the controller root %s: %s\n", root.c_str(), std::strerror(errno));
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "  the controller root %s is not a directory\n", root.c_str());
        return;
    }
    const std::string ini = root + kPluginIni;
    // Tests that the file is readable and not merely present, since an unreadable file would look
    // below like one without sections.
    if (access(ini.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "  the plug-in INI file %s (controller path %s): %s\n", ini.c_str(), kPluginIni,
                     std::strerror(errno));
        return;
    }
    const std::vector<DeclaredExpert> declared = ReadDeclaredExperts(ini);
    if (declared.empty()) {
        std::fprintf(stderr,
                     "  the plug-in INI file %s declares no expert: each needs a [section] with\n"
                     "  \"Path\" (its module's controller path) and \"ExpertFactory\"\n",
                     ini.c_str());
        return;
    }
    // With a list of names given, the selection itself can leave no expert to ask, so the names
    // are the first thing to check.
    if (!experts.empty()) {
        std::fprintf(stderr,
                     "  check the names given to --experts or --exclude against the experts' programmatic\n"
                     "  names: example-client --list-experts prints those that EnumSystemExperts reports\n");
        return;
    }
    // Reached when the root, the file and its sections are in order and no selection was made.
    // What remains is the modules, so every declared one is listed.
    std::fprintf(stderr, "  no expert declared in %s loaded; check each Path under the root:\n", ini.c_str());
    for (const DeclaredExpert& d : declared)
        std::fprintf(stderr, "  [%s] Path = %s, ExpertFactory = %s\n", d.section.c_str(), d.path.c_str(),
                     d.factory.c_str());
}

// What the command line asks for. The defaults describe a plain run: every expert, no filter, the
// table form.
struct Options {
    std::string root;
    // The list as typed, for --experts and --exclude alike. The selection field below tells which
    // of the two it came from.
    std::string experts;
    vqSysFilterMode selection = vqSysFilter_AnyEqual;  // the listed experts (all when none listed)
    vqSysFilterMode match = vqSysFilter_AllEqual;
    std::vector<std::string> filters;
    bool xml = false;
    bool listExperts = false;
};

// Reads the command line into *options. Answers -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
    // The values start at 1000, beyond any character code, so they cannot collide with the 'h',
    // ':' and '?' that getopt_long also answers.
    enum { kRoot = 1000, kExperts, kExclude, kFilter, kMatch, kXml, kListExperts };
    static const option kLongOptions[] = {
        {"root", required_argument, nullptr, kRoot},
        {"experts", required_argument, nullptr, kExperts},
        {"exclude", required_argument, nullptr, kExclude},
        {"filter", required_argument, nullptr, kFilter},
        {"match", required_argument, nullptr, kMatch},
        {"xml", no_argument, nullptr, kXml},
        {"list-experts", no_argument, nullptr, kListExperts},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Both options write to the same field, so these two flags are the only record that both were
    // given.
    bool haveExperts = false;
    bool haveExclude = false;
    opterr = 0;  // the messages are this client's own
    for (;;) {
        // Remembers the word about to be read. In a group such as "-xh" getopt_long does not
        // advance optind until it reaches the end of the word, and an error message then needs
        // this older position.
        const int previous = optind;
        // In the option string "+" stops at the first word that is not an option, ":" makes a
        // missing value answer ':' instead of '?', and h is the only short option.
        const int c = getopt_long(argc, argv, "+:h", kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'h':
                return Usage(stdout);
            case kRoot:
                // "--root=" supplies a value as far as getopt_long is concerned, but an empty one.
                if (*optarg == 0) return UsageError("--root needs a directory");
                options->root = optarg;
                break;
            case kExperts:
            case kExclude:
                if (SplitList(optarg).empty())
                    return UsageError("%s needs a list of expert names, such as samplehw,sampleio",
                                      c == kExperts ? "--experts" : "--exclude");
                (c == kExperts ? haveExperts : haveExclude) = true;
                // Giving the same option again replaces the earlier list and does not add to it.
                options->experts = optarg;
                options->selection = c == kExclude ? vqSysFilter_NoneEqual : vqSysFilter_AnyEqual;
                break;
            case kFilter:
                // The terms are only collected here. Checking them needs a filter bag, which the
                // framework creates later in main.
                options->filters.push_back(optarg);
                break;
            case kMatch: {
                // Copied to a string so that == compares the characters and not the pointers.
                const std::string m = optarg;
                if (m == "all")
                    options->match = vqSysFilter_AllEqual;
                else if (m == "any")
                    options->match = vqSysFilter_AnyEqual;
                else if (m == "none")
                    options->match = vqSysFilter_NoneEqual;
                else if (m == "present")
                    options->match = vqSysFilter_AllPresent;
                else
                    return UsageError("--match takes all, any, none or present, not \"%s\"", optarg);
                break;
            }
            case kXml:
                options->xml = true;
                break;
            case kListExperts:
                options->listExperts = true;
                break;
            case ':':
                // The option that lacks its value: the word just read, without any "=..." part.
                return UsageError("option %s needs a value", argv[optind - 1]);
            default: {
                // An unknown option, or a value given to --xml, --list-experts or --help.
                const char* word = argv[optind > previous ? optind - 1 : previous];
                // For "--xml=1" the sign is found at offset 5, and the message below prints just
                // "--xml".
                const char* value = std::strchr(word, '=');
                // getopt_long leaves optopt at 0 for a long option it does not know and sets it to
                // the option's value for a known one that was given an unwanted argument. So
                // "--xml=1" is reported here and "--other=1" as unknown.
                if (optopt != 0 && value != nullptr && std::strncmp(word, "--", 2) == 0)
                    return UsageError("option %.*s takes no value", int(value - word), word);
                // For a short option optopt is the offending letter itself, which is clearer than
                // the whole word when several letters are grouped.
                if (optopt != 0 && std::strncmp(word, "--", 2) != 0)
                    return UsageError("unknown option -%c", optopt);
                return UsageError("unknown option %s", word);
            }
        }
    }
    // This client takes no operands. The first word that is not an option ended the loop, so
    // anything left over starts at optind.
    if (optind < argc) return UsageError("unexpected argument \"%s\"", argv[optind]);
    if (haveExperts && haveExclude) return UsageError("give --experts or --exclude, not both");
    if (options->listExperts && (options->xml || !options->filters.empty()))
        return UsageError("--list-experts takes no --xml, --filter or --match");
    // Negative, so that it cannot be mistaken for an exit status, which is 0 or more.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int status = ParseOptions(argc, argv, &options);
    // Status 0 comes here too: it means that --help was answered and nothing else is to be done.
    if (status >= 0) return status;

    // The controller root: --root, else the user's ZR_CONTROLLER_ROOT, else the example's.
    if (options.root.empty()) {
        // A variable that is set but empty counts as not set.
        const char* fromEnvironment = std::getenv("ZR_CONTROLLER_ROOT");
        options.root =
            fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : ZR_EXAMPLE_DEFAULT_ROOT;
    }
    if (options.root.empty())
        return UsageError("no controller root: give --root DIR or set ZR_CONTROLLER_ROOT");
    // Every controller path the framework opens ("/c/zr-rt/system/zrostra.ini", the expert
    // modules, "/c/tmp/...") lies under this directory.
    setenv("ZR_CONTROLLER_ROOT", options.root.c_str(), 1);

    // Created only after the variable is set above, because the framework opens its INI file and
    // the expert modules under that root.
    IvqSysFramework* framework = nullptr;
    // Kept in a named variable so that the pointer passed to the call below stays valid throughout
    // it.
    const std::u16string expertList = FromUtf8(options.experts);
    HRESULT hr = zrsysInstantiateFramework3(
        1, nullptr, options.selection, options.experts.empty() ? nullptr : expertList.c_str(), &framework);
    // There is no framework object on this path, so nothing is released.
    if (FAILED(hr)) {
        Error("cannot instantiate the framework under %s: %s", options.root.c_str(), ResultText(hr).c_str());
        ExplainInstantiationFailure(options.root, options.experts);
        return kExitError;
    }

    // The experts that loaded, against those the INI file declares; an --experts list asks for
    // some of them only.
    std::vector<LoadedExpert> loaded;
    // Separate from hr, because a failure to list the experts ends the program only under
    // --list-experts. An ordinary search goes on without the list.
    HRESULT listHr = S_OK;
    const bool listed = LoadedExperts(framework, &loaded, &listHr);
    // True for a run without a selection and for one with --exclude. Under --experts the experts
    // left out are absent by request and would be reported wrongly as not loaded.
    if (options.selection != vqSysFilter_AnyEqual || options.experts.empty()) {
        const std::vector<std::string> excluded = options.selection == vqSysFilter_NoneEqual
                                                      ? SplitList(options.experts)
                                                      : std::vector<std::string>{};
        ReportExpertsNotLoaded(options.root, loaded, excluded);
    }
    if (options.listExperts) {
        // The names were copied into loaded, so the framework can go before they are printed, and
        // both ways out below share this one release.
        framework->Release();
        if (!listed) {
            Error("cannot list the experts: %s", ResultText(listHr).c_str());
            return kExitError;
        }
        for (const LoadedExpert& e : loaded)
            std::printf("%-12s %s, version %s\n", e.name.c_str(), e.displayName.c_str(), e.version.c_str());
        return kExitFound;
    }

    // Stays null when no --filter was given, and the search is then called without a filter bag.
    IvqSysPropertyBag* filter = nullptr;
    if (!options.filters.empty()) {
        hr = framework->CreateFilterBag(&filter);
        if (FAILED(hr)) {
            Error("cannot create a filter bag: %s", ResultText(hr).c_str());
            framework->Release();
            return kExitError;
        }
        for (const std::string& term : options.filters) {
            // AddFilter has already printed the reason. The first bad term ends the run, as a
            // search with part of the filter would answer another question.
            if (!AddFilter(filter, term)) {
                filter->Release();
                framework->Release();
                return kExitError;
            }
        }
    }

    IvqSysEnumPropertyBag* items = nullptr;
    hr = framework->SearchForItemsAndPropertiesFiltered(u"//localhost", options.match, filter, &items);
    // Released before the result is tested, so that the error path and the normal path share this
    // one release.
    if (filter != nullptr) filter->Release();
    if (FAILED(hr)) {
        Error("the search failed: %s", ResultText(hr).c_str());
        framework->Release();
        return kExitError;
    }
    // --xml: one document on standard output, the count on standard error.
    if (options.xml) std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PropertyBags>\n");
    // Changes only to the error status. Whether items were found is read from count at the end.
    int result = kExitNone;
    ULONG count = 0;
    // S_FALSE passes the failure test above but is not an answer with items, so the loop is
    // skipped and the count stays 0.
    if (hr == S_OK && items != nullptr) {
        IvqSysPropertyBag* bag = nullptr;
        ULONG fetched = 0;
        while (items->Next(1, &bag, &fetched) == S_OK && fetched == 1) {
            // Counts each item delivered, including one whose XML form then fails, so the number
            // in that message is the item's position in the answer.
            ++count;
            if (!options.xml) {
                PrintTable(bag);
            } else if (!PrintXml(framework, bag)) {
                Error("cannot write the XML form of item %u", static_cast<unsigned>(count));
                // The loop goes on, so one item that cannot be written does not hide the rest. The
                // exit status still reports the failure.
                result = kExitError;
            }
            // Each bag comes with its own reference, which has to be given back before Next
            // overwrites the pointer.
            bag->Release();
        }
        items->Release();
    }
    // Written even after a failed item or an empty answer, so that the root element is always
    // closed.
    if (options.xml) std::printf("</PropertyBags>\n");
    // Goes to standard error under --xml, since text after the closing tag would spoil the
    // document. Only a count of 1 takes the singular: "0 items found", "1 item found".
    std::fprintf(options.xml ? stderr : stdout, "%u item%s found\n", static_cast<unsigned>(count),
                 count == 1 ? "" : "s");
    framework->Release();
    // An error outranks the count: with 5 items, one of which could not be written, the status is
    // 2 and not 0.
    if (result == kExitError) return result;
    return count > 0 ? kExitFound : kExitNone;
}
