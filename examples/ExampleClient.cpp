// The example client: instantiates the framework under the example controller root, searches
// every item of the system and prints each bag of the answer, one bag per item, merged from every
// expert that reports the item. Built from include/ alone and linked against libzrostra.so.
//
//   example-client [--root DIR] [--experts A,B | --exclude A,B] [--match all|any|none|present]
//                  [--filter NAME=VALUE]... [--xml]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SampleTags.h"
#include "vqSysAttributeTags.h"
#include "vqSysFramework.h"

#ifndef ZR_EXAMPLE_DEFAULT_ROOT
// The build can define another root; with this empty one, main ends with code 2 unless --root is
// given.
#define ZR_EXAMPLE_DEFAULT_ROOT ""
#endif

namespace {

// One attribute known by name. FindTag goes from tag to name for the output, AddFilter from name
// to tag for the command line. A tag without a row still prints, in hex, but can't be filtered on.
struct TagName {
    // Has to be the base tag: TagText takes the array index off before the lookup, so a row with
    // index bits set would not be found.
    vqSysAttributeTagID tag;
    const char* name;
    // Decides how AddFilter parses a value and which setter it calls; the table output asks the
    // bag for the type instead.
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

// Looks for an exact tag, so the index bits have to be off already. The result points into
// kTagNames, which lasts for the whole run; null means no row.
const TagName* FindTag(vqSysAttributeTagID base) {
    for (const TagName& t : kTagNames) {
        if (t.tag == base) return &t;
    }
    return nullptr;
}

// "VendorName", "DriverItemId0[1]" for element 1 of an array, or the tag in hex.
std::string TagText(vqSysAttributeTagID tag) {
    // The mask picks the element number out of the tag; subtracting it then clears just those
    // bits, which leaves the tag of element 0 to look up.
    const vqSysAttributeTagID index = tag & vqSysAttrTag_MaxArrayIndex;
    const TagName* known = FindTag(tag - index);
    char text[64];
    // The full tag is printed, not the base, so that elements of an unknown array stay apart.
    if (known == nullptr) {
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(tag));
    } else if (index == 0) {
        std::snprintf(text, sizeof text, "%s", known->name);
    } else {
        std::snprintf(text, sizeof text, "%s[%u]", known->name, static_cast<unsigned>(index));
    }
    return text;
}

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

// Converts zero-terminated UTF-16 to UTF-8, one code point per round. Null gives an empty string,
// so callers can pass the text of an OwnedString that was never filled.
std::string ToUtf8(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char16_t* p = text; *p != 0; ++p) {
        uint32_t c = *p;
        // A high surrogate joins only with a low one right after it. As *p isn't 0, p[1] is at
        // worst the closing 0, which fails the test, so nothing past the text is read.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++p then skips
            // the low half, which would otherwise be encoded again by itself.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Four bytes carry 3, 6, 6 and 6 bits: 0x1F600 becomes F0 9F 98 80.
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The way back from ToUtf8, for command-line text handed to the framework. It expects well-formed
// UTF-8 and goes by length, not by a closing 0.
std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = b;
        size_t extra = 0;
        // The tests run from the highest lead byte down, because 0xF0 also passes the two lower
        // ones. Each keeps the lead byte's payload bits and sets how many bytes follow.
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
        // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. The size test keeps
        // a sequence cut short by the end of the text from reading past it.
        for (; extra > 0 && i < text.size(); --extra, ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        // Beyond 0xFFFF one unit is too small, so the code point is split: 0x1F600 less 0x10000 is
        // 0xF600, whose upper ten bits give D83D and lower ten DE00.
        if (c >= 0x10000) {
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
    // Filled through &holder.text by a getter. Use a holder for one string only, because a second
    // getter would overwrite the pointer and the first string would never be freed.
    OLECHAR* text = nullptr;
    // The holder must not be copied: both copies would free the same string.
    ~OwnedString() { ZRSysFreeString(text); }
};

std::string GuidText(const GUID& g) {
    char text[40];
    // The result takes 38 characters and the closing 0, which the buffer of 40 holds.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Calls the getter that fits type, which should be the type the bag reports for tag. A getter that
// fails gives an empty string, so PrintTable still prints the name and type.
std::string ValueText(IvqSysPropertyBag* bag, vqSysAttributeTagID tag, vqSysAttributeType type) {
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
                // From 256 up the hex form is added: 255 prints as 255, but 4098 as 4098 (0x1002).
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
            // The quotes tell an empty string from a failed getter, which leaves the value blank.
            // ToUtf8 copies the text before v frees it on return.
            if (SUCCEEDED(bag->GetStringProperty(tag, &v.text))) return "\"" + ToUtf8(v.text) + "\"";
            break;
        }
        case vqSysAttrType_Timestamp: {
            // The UTC timestamp getter belongs to the second bag interface, so a bag without it
            // prints an empty value.
            IvqSysPropertyBag2* bag2 = nullptr;
            vqSysAttrTimestampUTC v{};
            if (SUCCEEDED(bag->QueryInterface(IID_IvqSysPropertyBag2, reinterpret_cast<void**>(&bag2)))) {
                if (SUCCEEDED(bag2->GetTimestampPropertyUTC(tag, &v))) {
                    // The four words print as eight hex digits each, with a point in the middle:
                    // words 1, 2, 3 and 4 give 0000000100000002.0000000300000004.
                    std::snprintf(text, sizeof text, "%08X%08X.%08X%08X", unsigned(v.Words[0]),
                                  unsigned(v.Words[1]), unsigned(v.Words[2]), unsigned(v.Words[3]));
                }
                // Gives back the reference QueryInterface added; it stands outside the inner test
                // so that a failed getter releases it too.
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
    // The result isn't checked: if the text stays null, ToUtf8 turns it into a blank heading line.
    bag->GetStringProperty(vqSysAttrTag_ItemURI, &uri.text);
    std::printf("%s\n", ToUtf8(uri.text).c_str());
    IvqSysEnumPropertyTag* tags = nullptr;
    if (FAILED(bag->EnumProperties(&tags)) || tags == nullptr) return;
    vqSysAttributeTagID tag = 0;
    ULONG fetched = 0;
    // One tag per call. At the end of the list Next returns S_FALSE with nothing fetched, which
    // ends the loop.
    while (tags->Next(1, &tag, &fetched) == S_OK && fetched == 1) {
        if (tag == vqSysAttrTag_ItemURI) continue;
        vqSysAttributeType type{};
        if (FAILED(bag->GetPropertyType(tag, &type))) continue;
        // The widths are minimums: a longer name is not cut but moves the other columns of its
        // line right. The temporary strings last until printf returns.
        std::printf("  %-22s %-9s %s\n", TagText(tag).c_str(), TypeText(type),
                    ValueText(bag, tag, type).c_str());
    }
    tags->Release();
    std::printf("\n");
}

// Prints one bag as the framework's XML. False means that nothing was printed, and main then sets
// the exit code to 1 but goes on with the next bag.
bool PrintXml(IvqSysFramework* framework, IvqSysPropertyBag* bag) {
    IvqSysFramework4* framework4 = nullptr;
    if (FAILED(framework->QueryInterface(IID_IvqSysFramework4, reinterpret_cast<void**>(&framework4))))
        return false;
    OwnedString xml;
    const HRESULT hr = framework4->SerializePropertyBag(bag, vqSysBagSerializationType_Xml, &xml.text);
    // Released before the result is looked at, so both outcomes give the reference back; xml frees
    // its own text.
    framework4->Release();
    if (FAILED(hr)) return false;
    std::printf("%s\n", ToUtf8(xml.text).c_str());
    return true;
}

// "NAME=VALUE" into the filter bag, typed by the attribute's type.
bool AddFilter(IvqSysPropertyBag* filter, const std::string& term) {
    // Only the first = splits the term, so VendorName=a=b looks for a=b. Without any = the term is
    // refused.
    const size_t eq = term.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = term.substr(0, eq);
    const std::string value = term.substr(eq + 1);
    const TagName* known = nullptr;
    // Names have to match whole and in case, so a term can't name an array element such as
    // DriverItemId0[1]; the plain name stands for element 0.
    for (const TagName& t : kTagNames) {
        if (name == t.name) known = &t;
    }
    if (known == nullptr) {
        std::fprintf(stderr, "example-client: unknown attribute \"%s\"\n", name.c_str());
        return false;
    }
    char* end = nullptr;
    // Stays a failure unless a setter below is reached, so unreadable numbers and types without a
    // parser share the message at the end.
    HRESULT hr = E_INVALIDARG;
    switch (known->type) {
        case vqSysAttrType_String:
            hr = filter->SetStringProperty(known->tag, FromUtf8(value).c_str());
            break;
        case vqSysAttrType_Boolean:
            // Only these three spellings set TRUE. Other text, such as yes, sets FALSE and isn't
            // refused.
            hr = filter->SetBooleanProperty(known->tag, value == "TRUE" || value == "true" || value == "1");
            break;
        case vqSysAttrType_Integer: {
            // Base 0 reads the prefix: 16, 0x10 and 020 are the same number.
            const long v = std::strtol(value.c_str(), &end, 0);
            // If end is still at the start there were no digits, as in SlotNumber= with nothing
            // after it; if it stops before the closing 0 there is trailing text, as in 12abc. Both
            // leave hr failed.
            if (end != value.c_str() && *end == 0) hr = filter->SetIntegerProperty(known->tag, LONG(v));
            break;
        }
        case vqSysAttrType_UnsignedInteger: {
            const unsigned long v = std::strtoul(value.c_str(), &end, 0);
            if (end != value.c_str() && *end == 0)
                hr = filter->SetUnsignedIntegerProperty(known->tag, DWORD(v));
            break;
        }
        case vqSysAttrType_Double: {
            const double v = std::strtod(value.c_str(), &end);
            if (end != value.c_str() && *end == 0) hr = filter->SetDoubleProperty(known->tag, v);
            break;
        }
        // GUID and timestamp attributes come here: the client has no text form for setting them.
        default:
            break;
    }
    if (FAILED(hr)) std::fprintf(stderr, "example-client: cannot filter on \"%s\"\n", term.c_str());
    return SUCCEEDED(hr);
}

int Usage(FILE* to) {
    std::fprintf(to,
                 "usage: example-client [--root DIR] [--experts A,B | --exclude A,B]\n"
                 "                      [--match all|any|none|present] [--filter NAME=VALUE]... [--xml]\n"
                 "  --root DIR      the controller root (default: the example root of the build)\n"
                 "  --experts A,B   ask only these experts\n"
                 "  --exclude A,B   ask every expert but these\n"
                 "  --filter N=V    keep only the items whose attribute N equals V (repeatable)\n"
                 "  --match M       how the filter terms combine (default: all)\n"
                 "  --xml           print the XML form of each bag instead of a table\n");
    return to == stdout ? 0 : 2;
}

}  // namespace

// Parses the options, points the framework at the root, builds the filter and prints the bags
// found. The exit code is 0 on success, even with no item found, 1 when the framework, the search
// or the XML form fails, and 2 for bad options, a missing root or a filter that can't be built.
// Interface pointers are released by hand, so a return added after the framework exists has to
// release what is held by then.
int main(int argc, char** argv) {
    std::string root = ZR_EXAMPLE_DEFAULT_ROOT;
    std::string experts;
    vqSysFilterMode selection = vqSysFilter_AnyEqual;  // 2: the listed experts (all when none listed)
    vqSysFilterMode match = vqSysFilter_AllEqual;
    std::vector<std::string> filters;
    bool xml = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last fails its branch below and ends in Usage.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") return Usage(stdout);
        if (arg == "--xml") {
            xml = true;
        } else if (arg == "--root" && hasValue) {
            root = argv[++i];
        } else if ((arg == "--experts" || arg == "--exclude") && hasValue) {
            // Both options share one list and one mode, so the later of them replaces the earlier.
            experts = argv[++i];
            selection = arg == "--exclude" ? vqSysFilter_NoneEqual : vqSysFilter_AnyEqual;
        } else if (arg == "--filter" && hasValue) {
            filters.push_back(argv[++i]);
        } else if (arg == "--match" && hasValue) {
            const std::string m = argv[++i];
            if (m == "all")
                match = vqSysFilter_AllEqual;
            else if (m == "any")
                match = vqSysFilter_AnyEqual;
            else if (m == "none")
                match = vqSysFilter_NoneEqual;
            else if (m == "present")
                match = vqSysFilter_AllPresent;
            else
                return Usage(stderr);
        } else {
            return Usage(stderr);
        }
    }
    // An inherited ZR_CONTROLLER_ROOT does not stand in for --root: it isn't read here, and the
    // setenv below replaces it.
    if (root.empty()) {
        std::fprintf(stderr, "example-client: no controller root (--root DIR)\n");
        return 2;
    }
    // Every controller path the framework opens ("/c/zr-rt/system/zrostra.ini", the expert
    // modules, "/c/tmp/...") lies under this directory.
    setenv("ZR_CONTROLLER_ROOT", root.c_str(), 1);

    IvqSysFramework* framework = nullptr;
    const std::u16string expertList = FromUtf8(experts);
    HRESULT hr = zrsysInstantiateFramework3(1, nullptr, selection,
                                            experts.empty() ? nullptr : expertList.c_str(), &framework);
    if (FAILED(hr)) {
        std::fprintf(stderr, "example-client: cannot instantiate the framework under %s (0x%08X)\n",
                     root.c_str(), static_cast<unsigned>(hr));
        return 1;
    }

    // Stays null without --filter, and the search then gets that null in place of a bag.
    IvqSysPropertyBag* filter = nullptr;
    if (!filters.empty()) {
        hr = framework->CreateFilterBag(&filter);
        // Ends at the first term that fails, so one bad term stops the run before the search
        // rather than widening the answer.
        for (size_t i = 0; SUCCEEDED(hr) && i < filters.size(); ++i) {
            if (!AddFilter(filter, filters[i])) hr = E_INVALIDARG;
        }
        if (FAILED(hr)) {
            // The bag may still be null here, when it was CreateFilterBag that failed.
            if (filter != nullptr) filter->Release();
            framework->Release();
            return 2;
        }
    }

    IvqSysEnumPropertyBag* items = nullptr;
    hr = framework->SearchForItemsAndPropertiesFiltered(u"//localhost", match, filter, &items);
    if (filter != nullptr) filter->Release();
    int status = 0;
    ULONG count = 0;
    // A success code other than S_OK passes both branches: no items, no message, and the status
    // stays 0.
    if (hr == S_OK && items != nullptr) {
        IvqSysPropertyBag* bag = nullptr;
        ULONG fetched = 0;
        while (items->Next(1, &bag, &fetched) == S_OK && fetched == 1) {
            ++count;
            if (xml) {
                if (!PrintXml(framework, bag)) status = 1;
            } else {
                PrintTable(bag);
            }
            // Each bag arrives with a reference, which has to be given back before Next overwrites
            // the pointer.
            bag->Release();
        }
        items->Release();
    } else if (FAILED(hr)) {
        std::fprintf(stderr, "example-client: search failed (0x%08X)\n", static_cast<unsigned>(hr));
        status = 1;
    }
    // Goes to standard output with --xml too, so a reader of the XML has to drop this last line.
    // After a failed search it reports 0 items.
    std::printf("%u item%s found\n", static_cast<unsigned>(count), count == 1 ? "" : "s");
    framework->Release();
    return status;
}
