// The two text forms of a property bag (the query-string form and the XML form) and the
// "ExpertInfo" element. The forms are written only, never read back. Failures are thrown as a
// long HRESULT; the text may then be partial.
#ifndef ZR_PROPERTY_CVQSERIALIZEHELPER_H
#define ZR_PROPERTY_CVQSERIALIZEHELPER_H

#include "kel/StringBase.h"
#include "vqSysExpertInfo.h"
#include "vqSysPropertyBag.h"

// Writes one XML element into a wide output string; a nameless writer writes nothing of its
// own and only passes its output on to its children.
class CvqXmlElementWriter {
public:
    // Opens "<name" on the output (nothing for a null name).
    CvqXmlElementWriter(zr::kel::WideString& output, const char16_t* name);
    // A child element sharing its parent's output.
    CvqXmlElementWriter(CvqXmlElementWriter& parent, const char16_t* name);
    // Closes the element: " />" without content, else "</name>".
    ~CvqXmlElementWriter();
    CvqXmlElementWriter(const CvqXmlElementWriter&) = delete;
    CvqXmlElementWriter& operator=(const CvqXmlElementWriter&) = delete;

    // " name='value'"; the value is written unchanged (callers escape it).
    void WriteAttribute(const char* name, const zr::kel::WideString& value);
    // ">" before the first content, then the text.
    void WriteContent(const zr::kel::WideString& text);

private:
    zr::kel::WideString& output_;
    const char16_t* name_;
    bool hasContent_ = false;
};

class CvqSerializeHelper {
public:
    explicit CvqSerializeHelper(zr::kel::WideString& output) : output_(output) {}
    ~CvqSerializeHelper() {}

    // Appends "Tag_0_i=..&Type_0_i=..&Value_0_i=..&" per property, then "NbrTags_0=n&".
    void SerializePropertyBag(IvqSysPropertyBag* bag);
    // Appends <PropertyBag><Property tag='..' type='..'>value</Property>...</PropertyBag>.
    void SerializePropertyBagXml(IvqSysPropertyBag* bag);
    // Appends <ExpertInfo productID='..' productDisplayName='..' productVersion='..'
    // programmaticName='..' />.
    void SerializeExpertInfoXml(IvqSysExpertInfo* info);

    // The text of one value, read with the bag's getter of its type.
    static zr::kel::WideString FormatPropertyValue(IvqSysPropertyBag* bag, vqSysAttributeTagID tag,
                                                   vqSysAttributeType type);
    // Percent-escapes the 23 characters "!*'();:@&=+$,/?%#[] <>~".
    static zr::kel::WideString UrlEscape(const zr::kel::WideString& text);
    // Entity-escapes ' " & < >; a unit XML does not allow becomes "?".
    static zr::kel::WideString XmlEscape(const OLECHAR* text);

private:
    void WriteIndexedNumber(const char* format, uint32_t index, uint32_t value);
    void WriteIndexedString(const char* format, uint32_t index, const zr::kel::WideString& value);
    void WriteField(const char* format, uint32_t index, bool indexed, const zr::kel::WideString& value);

    zr::kel::WideString& output_;
};

// Whether XML 1.0 allows the 16-bit unit: 0x09, 0x0A, 0x0D, 0x20-0xD7FF, 0xE000-0xFFFD.
bool IsValidXmlChar(char16_t unit);

#endif  // ZR_PROPERTY_CVQSERIALIZEHELPER_H
