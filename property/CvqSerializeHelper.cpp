/*
 * Turns a property bag or product information into text appended to the helper's output string.
 * The form of key=value pairs and the XML form share FormatPropertyValue for the values and
 * ForEachProperty for the walk, which hands tag and type to a callback one property at a time. XML
 * nesting follows C++ scope: a writer's constructor opens its element and its destructor closes
 * it, so attributes must precede content. Failures are thrown, and text appended before one stays
 * in the output.
 */
#include "property/CvqSerializeHelper.h"

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "kel/Guid.h"
#include "kel/osdep/IntegerToString.h"
#include "property/BagAccess.h"
#include "property/CvqPropertyValue.h"

using zr::kel::WideString;

namespace {

// Upper-case hexadecimal of the 32 bits, without prefix or leading zeros.
WideString Hex(uint32_t value) { return zr::kel::osdep::IntegerToString<int32_t>(static_cast<int32_t>(value), 16); }

// The overload chosen decides the sign: 32 set bits give -1 as int32_t but 4294967295 as uint32_t.
WideString Decimal(int32_t value) { return zr::kel::osdep::IntegerToString<int32_t>(value, 10); }
WideString Decimal(uint32_t value) { return zr::kel::osdep::IntegerToString<uint32_t>(value, 10); }

// ASCII text of the formatting below, one unit per byte.
WideString Ascii(const char* text, size_t n) {
    WideString w;
    for (size_t i = 0; i < n; ++i) {
        // Goes through unsigned char because plain char may be signed: byte E9 would otherwise
        // widen to FFE9.
        const char16_t unit = static_cast<unsigned char>(text[i]);
        w.append(&unit, 1);
    }
    return w;
}

// Fixed notation with six digits after the point, independent of the locale, with room for
// any double (the largest has 309 integer digits).
WideString FormatDouble(double value) {
    char buffer[400];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) {
        const int n = std::snprintf(buffer, sizeof buffer, "1.#QNAN errno=%d", errno);
        return Ascii(buffer, n > 0 ? size_t(n) : 0);
    }
    // to_chars writes no terminating 0, so the length comes from r.ptr; 1.5 gives the eight
    // characters 1.500000.
    return Ascii(buffer, size_t(r.ptr - buffer));
}

WideString GuidText(const GUID& g) {
    WideString text;
    zr::kel::Guid(g).toString(text);
    return text;
}

}  // namespace

// Judges a single UTF-16 unit, not a code point, so surrogates (D800 to DFFF) are refused, as are
// FFFE and FFFF.
bool IsValidXmlChar(char16_t unit) {
    return unit == 0x09 || unit == 0x0A || unit == 0x0D || (unit >= 0x20 && unit <= 0xD7FF) ||
           (unit >= 0xE000 && unit <= 0xFFFD);
}

// --- element writer ---

CvqXmlElementWriter::CvqXmlElementWriter(WideString& output, const char16_t* name) : output_(output), name_(name) {
    // The start tag is left open so that attributes can follow. A null name writes nothing here or
    // at the end; such a writer only passes its output on to children.
    if (name_ != nullptr) {
        output_.append(u"<", 1);
        output_ += name_;
    }
}

// Shares the parent's output but does not end the parent's start tag. Under a named parent, call
// WriteContent on the parent first, or the child lands among its attributes.
CvqXmlElementWriter::CvqXmlElementWriter(CvqXmlElementWriter& parent, const char16_t* name)
    : CvqXmlElementWriter(parent.output_, name) {}

CvqXmlElementWriter::~CvqXmlElementWriter() {
    if (name_ == nullptr) return;
    try {
        if (!hasContent_) {
            output_ += u" />";
        } else {
            output_ += u"</";
            output_ += name_;
            output_ += u">";
        }
    } catch (...) {
        // Memory exhausted while closing: the writer that failed first reports it.
    }
}

// Must come before the first WriteContent, which ends the start tag. The value is written as it is
// between single quotes, so the caller escapes it.
void CvqXmlElementWriter::WriteAttribute(const char* name, const WideString& value) {
    output_ += u" ";
    output_.append(name);
    output_ += u"='";
    output_ += value;
    output_ += u"'";
}

void CvqXmlElementWriter::WriteContent(const WideString& text) {
    // The first call ends the start tag, even with empty text, and commits the destructor to a
    // full end tag instead of the short form.
    if (!hasContent_) {
        output_ += u">";
        hasContent_ = true;
    }
    output_ += text;
}

// --- values and escaping ---

WideString CvqSerializeHelper::FormatPropertyValue(IvqSysPropertyBag* bag, vqSysAttributeTagID tag,
                                                   vqSysAttributeType type) {
    zr::property::TypedValue v;
    ThrowIfFailed(zr::property::ReadValue(zr::property::ThroughInterface{bag, nullptr}, tag, type, &v));
    switch (type) {
        case vqSysAttrType_Boolean:
            return Decimal(static_cast<int32_t>(v.b));
        case vqSysAttrType_Integer:
            return Decimal(static_cast<int32_t>(v.i));
        case vqSysAttrType_UnsignedInteger:
            return Decimal(static_cast<uint32_t>(v.u));
        case vqSysAttrType_Double:
            return FormatDouble(v.d);
        case vqSysAttrType_GUID:
            return GuidText(v.g);
        case vqSysAttrType_String:
            return WideString(v.s.get() != nullptr ? v.s.get() : u"");
        case vqSysAttrType_Timestamp: {
            // From the least significant word to the most significant.
            WideString text = Hex(v.t.Words[3]);
            // Words are not padded, so the spaces are needed to tell them apart: words 1, 2, 3, 1F
            // in index order give "1F 3 2 1".
            for (int i = 2; i >= 0; --i) {
                text += u" ";
                text += Hex(v.t.Words[i]);
            }
            return text;
        }
    }
    // Reached only when the type matches no case above.
    ThrowIfFailed(E_FAIL);
    return WideString();
}

WideString CvqSerializeHelper::UrlEscape(const WideString& text) {
    static const char16_t kEscaped[] = u"!*'();:@&=+$,/?%#[] <>~";
    static const char16_t kDigits[] = u"0123456789abcdef";
    WideString out;
    for (const char16_t unit : text) {
        // The count of 23 leaves out the array's terminator. Every listed character is ASCII, so
        // two hex digits suffice: "=" (3D) becomes "%3d". Other units, including non-ASCII ones,
        // pass unchanged.
        if (unit != 0 && std::char_traits<char16_t>::find(kEscaped, 23, unit) != nullptr) {
            const char16_t escape[3] = {u'%', kDigits[(unit >> 4) & 0xF], kDigits[unit & 0xF]};
            out.append(escape, 3);
        } else {
            out.append(&unit, 1);
        }
    }
    return out;
}

WideString CvqSerializeHelper::XmlEscape(const OLECHAR* text) {
    WideString out;
    // A null pointer gives empty text, and reading stops at the first 0 unit.
    for (const OLECHAR* p = text; p != nullptr && *p != 0; ++p) {
        switch (*p) {
            case u'\'': out += u"&apos;"; break;
            case u'"': out += u"&quot;"; break;
            case u'&': out += u"&amp;"; break;
            case u'<': out += u"&lt;"; break;
            case u'>': out += u"&gt;"; break;
            default:
                if (IsValidXmlChar(*p)) {
                    out.append(p, 1);
                } else {
                    out += u"?";
                }
        }
    }
    return out;
}

// --- the forms ---

void CvqSerializeHelper::WriteField(const char* format, uint32_t index, bool indexed, const WideString& value) {
    char key[4096];
    const int n = indexed ? std::snprintf(key, sizeof key, format, 0u, index) : std::snprintf(key, sizeof key, format, 0u);
    output_ += Ascii(key, n > 0 ? size_t(n) : 0);
    output_ += u"=";
    output_ += value;
    output_ += u"&";
}

void CvqSerializeHelper::WriteIndexedNumber(const char* format, uint32_t index, uint32_t value) {
    WriteField(format, index, true, Hex(value));
}

void CvqSerializeHelper::WriteIndexedString(const char* format, uint32_t index, const WideString& value) {
    WriteField(format, index, true, value);
}

namespace {

// The tags of a bag, as its enumerator delivers them (Next with a count of 1 while S_OK).
template <class F>
void ForEachProperty(IvqSysPropertyBag* bag, F f) {
    ComPtr<IvqSysEnumPropertyTag> tags;
    ThrowIfFailed(bag->EnumProperties(&tags));
    if (tags.Get() == nullptr) return;  // no property
    vqSysAttributeTagID tag = 0;
    while (tags->Next(1, &tag, nullptr) == S_OK) {
        vqSysAttributeType type{};
        // The enumerator delivers tags only, so the type is asked for separately.
        ThrowIfFailed(bag->GetPropertyType(tag, &type));
        f(tag, type);
    }
}

}  // namespace

void CvqSerializeHelper::SerializePropertyBag(IvqSysPropertyBag* bag) {
    uint32_t index = 0;
    ForEachProperty(bag, [&](vqSysAttributeTagID tag, vqSysAttributeType type) {
        WriteIndexedNumber("Tag_%u_%u", index, tag);
        WriteIndexedNumber("Type_%u_%u", index, static_cast<uint32_t>(type));
        // Escaping keeps "&" and "=" inside a value from reading as separators: "a=b" is written
        // as "a%3db", and the spaces in a timestamp become "%20".
        WriteIndexedString("Value_%u_%u", index, UrlEscape(FormatPropertyValue(bag, tag, type)));
        ++index;
    });
    // The count is known only after the walk, so it comes last; an empty bag yields just
    // "NbrTags_0=0&".
    WriteField("NbrTags_%u", 0, false, Hex(index));
}

void CvqSerializeHelper::SerializePropertyBagXml(IvqSysPropertyBag* bag) {
    CvqXmlElementWriter element(output_, u"PropertyBag");
    ForEachProperty(bag, [&](vqSysAttributeTagID tag, vqSysAttributeType type) {
        // Empty content ends the PropertyBag start tag before the first child is written; later
        // calls add nothing. A bag without properties never gets here and closes in the short
        // form.
        element.WriteContent(WideString());
        CvqXmlElementWriter property(element, u"Property");
        property.WriteAttribute("tag", Hex(tag));
        property.WriteAttribute("type", Hex(static_cast<uint32_t>(type)));
        const WideString value = FormatPropertyValue(bag, tag, type);
        // An empty value leaves the property in the short form. Only strings can carry arbitrary
        // characters, so only they are escaped.
        if (!value.empty()) property.WriteContent(type == vqSysAttrType_String ? XmlEscape(value.c_str()) : value);
    });
}

void CvqSerializeHelper::SerializeExpertInfoXml(IvqSysExpertInfo* info) {
    GUID id{};
    CzrBStr displayName, version, programmaticName;
    // All four values are read before any writer exists, so a failed read throws with nothing
    // written.
    ThrowIfFailed(info->GetProductID(&id));
    ThrowIfFailed(info->GetProductDisplayName(&displayName));
    ThrowIfFailed(info->GetProductVersion(&version));
    ThrowIfFailed(info->GetProgrammaticName(&programmaticName));
    // The nameless parent writes no text, so the element needs no WriteContent call on it first.
    CvqXmlElementWriter parent(output_, nullptr);
    CvqXmlElementWriter element(parent, u"ExpertInfo");
    element.WriteAttribute("productID", GuidText(id));
    element.WriteAttribute("productDisplayName", XmlEscape(displayName.get()));
    element.WriteAttribute("productVersion", XmlEscape(version.get()));
    element.WriteAttribute("programmaticName", XmlEscape(programmaticName.get()));
}
