// The query-string and XML forms of a bag, and the ExpertInfo element.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <clocale>
#include <functional>
#include <limits>
#include <string>

#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqSerializeHelper.h"

namespace {

using zr::kel::WideString;

// Holds the one reference that Create hands out and drops it at scope end, also when a failed
// ASSERT returns early.
struct Bag {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    ~Bag() { bag->Release(); }
};

// Works per UTF-16 unit, so a character outside the BMP would give two # signs. A question mark in
// place of a character therefore comes from the serializer, not from here.
std::string Ascii(const WideString& w) {
    std::string s;
    for (char16_t u : w) s.push_back(u < 0x80 ? char(u) : '#');
    return s;
}

std::string Query(IvqSysPropertyBag* bag) {
    WideString out;
    CvqSerializeHelper(out).SerializePropertyBag(bag);
    return Ascii(out);
}

std::string Xml(IvqSysPropertyBag* bag) {
    WideString out;
    CvqSerializeHelper(out).SerializePropertyBagXml(bag);
    return Ascii(out);
}

struct FormCase {
    const char* name;
    std::function<void(IvqSysPropertyBag4*)> fill;
    const char* query;
    const char* xml;
};

// Both forms print tags in hexadecimal without a prefix. They escape differently: the query form
// percent-encodes with lower-case hex digits, the XML form uses entities and replaces a control
// character by a question mark.
TEST(TextForms, BagToText) {
    const FormCase cases[] = {
        {"empty", [](IvqSysPropertyBag4*) {}, "NbrTags_0=0&", "<PropertyBag />"},
        {"integer", [](IvqSysPropertyBag4* b) { b->SetIntegerProperty(0x01024000u, -5); },
         "Tag_0_0=1024000&Type_0_0=2&Value_0_0=-5&NbrTags_0=1&",
         "<PropertyBag><Property tag='1024000' type='2'>-5</Property></PropertyBag>"},
        {"string and unsigned",
         [](IvqSysPropertyBag4* b) {
             // An ampersand would end the value in the query form and start an entity in XML, so
             // each form escapes it in its own way.
             b->SetStringProperty(0x01000000u, u"a&b");
             b->SetUnsignedIntegerProperty(0x01003000u, 42);
         },
         "Tag_0_0=1000000&Type_0_0=6&Value_0_0=a%26b&Tag_0_1=1003000&Type_0_1=3&Value_0_1=42&NbrTags_0=2&",
         "<PropertyBag><Property tag='1000000' type='6'>a&amp;b</Property><Property tag='1003000' "
         "type='3'>42</Property></PropertyBag>"},
        {"escapes", [](IvqSysPropertyBag4* b) { b->SetStringProperty(1, u"a b/c%"); },
         "Tag_0_0=1&Type_0_0=6&Value_0_0=a%20b%2fc%25&NbrTags_0=1&",
         "<PropertyBag><Property tag='1' type='6'>a b/c%</Property></PropertyBag>"},
        {"control character", [](IvqSysPropertyBag4* b) { b->SetStringProperty(1, u"x\u0001'\"<>"); },
         "Tag_0_0=1&Type_0_0=6&Value_0_0=x\x01%27\"%3c%3e&NbrTags_0=1&",
         "<PropertyBag><Property tag='1' type='6'>x?&apos;&quot;&lt;&gt;</Property></PropertyBag>"},
        {"empty and null strings",
         [](IvqSysPropertyBag4* b) {
             b->SetStringProperty(1, u"");
             // A null string is written like an empty one, so the text cannot tell the two apart.
             b->SetStringProperty(2, nullptr);
         },
         "Tag_0_0=1&Type_0_0=6&Value_0_0=&Tag_0_1=2&Type_0_1=6&Value_0_1=&NbrTags_0=2&",
         "<PropertyBag><Property tag='1' type='6' /><Property tag='2' type='6' /></PropertyBag>"},
        {"double", [](IvqSysPropertyBag4* b) { b->SetDoubleProperty(1, 2.5); },
         "Tag_0_0=1&Type_0_0=4&Value_0_0=2.500000&NbrTags_0=1&",
         "<PropertyBag><Property tag='1' type='4'>2.500000</Property></PropertyBag>"},
        {"timestamp",
         [](IvqSysPropertyBag4* b) {
             // The two middle words differ, which shows that the text does not follow array order:
             // 7 and 5 come out as 5, then 7.
             const vqSysAttrTimestampUTC t = {{0, 7, 5, 0}};
             b->SetTimestampPropertyUTC(1, &t);
         },
         "Tag_0_0=1&Type_0_0=7&Value_0_0=0%205%207%200&NbrTags_0=1&",
         "<PropertyBag><Property tag='1' type='7'>0 5 7 0</Property></PropertyBag>"},
        {"guid, boolean, top-bit tag",
         [](IvqSysPropertyBag4* b) {
             b->SetGuidProperty(1, GUID{0x0A1B2C3Du, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}});
             // The boolean 5 is written as 1, and the tag with its top bit set prints as unsigned
             // hexadecimal.
             b->SetBooleanProperty(0x80000001u, 5);
         },
         "Tag_0_0=1&Type_0_0=5&Value_0_0={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}&"
         "Tag_0_1=80000001&Type_0_1=1&Value_0_1=1&NbrTags_0=2&",
         "<PropertyBag><Property tag='1' type='5'>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</Property>"
         "<Property tag='80000001' type='1'>1</Property></PropertyBag>"},
    };
    for (const FormCase& c : cases) {
        Bag b;
        c.fill(b.bag);
        EXPECT_EQ(Query(b.bag), c.query) << c.name;
        EXPECT_EQ(Xml(b.bag), c.xml) << c.name;
    }
}

// With 17 tags the last index is 16 in decimal, while tag 17 and the count 17 both print as
// hexadecimal 11.
TEST(TextForms, IndexIsDecimalAndCountIsHex) {
    Bag b;
    for (vqSysAttributeTagID t = 1; t <= 17; ++t) b.bag->SetIntegerProperty(t, 0);
    const std::string q = Query(b.bag);
    EXPECT_NE(q.find("Tag_0_16=11&Type_0_16=2&Value_0_16=0&"), std::string::npos);
    EXPECT_EQ(q.substr(q.size() - 14), "&NbrTags_0=11&");
}

TEST(TextForms, DoublesIgnoreTheNumericLocaleAndNeverTruncate) {
    // The German locale uses a decimal comma. setlocale returns the name of the locale now set, or
    // null if it is not installed; then the test runs in the locale already in force.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    Bag b;
    b.bag->SetDoubleProperty(1, std::numeric_limits<double>::max());
    b.bag->SetDoubleProperty(2, -0.125);
    const std::string q = Query(b.bag);
    // Switched back to C before the checks, as the locale is shared by the whole process and so by
    // later tests.
    if (previous != nullptr) std::setlocale(LC_NUMERIC, "C");
    // The largest double has 309 integer digits: all of them, the point and six digits.
    const size_t start = q.find("Value_0_0=") + 10;
    const std::string value = q.substr(start, q.find('&', start) - start);
    EXPECT_EQ(value.size(), 316u);
    EXPECT_EQ(value.substr(0, 6), "179769");
    EXPECT_EQ(value.substr(309), ".000000");
    EXPECT_NE(q.find("Value_0_1=-0.125000&"), std::string::npos);
}

TEST(TextForms, XmlFormParsesAsXml) {
    Bag b;
    // Markup characters must come back unchanged after parsing. U+0002 is not allowed in XML 1.0
    // at all, not even as a character reference.
    b.bag->SetStringProperty(1, u"<tag attr=\"v\"> & 'quoted' \u0002 \U0001F600");
    b.bag->SetIntegerProperty(2, 3);
    b.bag->SetStringProperty(3, nullptr);
    const std::string xml = Xml(b.bag);
    // The parser returns null for text that is not well formed, so this call is the main check.
    // XML_PARSE_NONET forbids network access.
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "bag.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << xml;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "PropertyBag");
    int properties = 0;
    for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        ++properties;
        EXPECT_STREQ(reinterpret_cast<const char*>(n->name), "Property");
        xmlChar* tag = xmlGetProp(n, BAD_CAST "tag");
        if (xmlStrcmp(tag, BAD_CAST "1") == 0) {
            xmlChar* content = xmlNodeGetContent(n);
            // The control character gives one question mark and U+1F600 gives two, one for each of
            // its surrogate units.
            EXPECT_STREQ(reinterpret_cast<const char*>(content), "<tag attr=\"v\"> & 'quoted' ? ??");
            xmlFree(content);
        }
        xmlFree(tag);
    }
    EXPECT_EQ(properties, 3);
    xmlFreeDoc(doc);
}

// Product information of a fake expert.
struct FakeInfo : IvqSysExpertInfo {
    HRESULT failAt = S_OK;
    // Index of the getter that fails, in the order of the attributes: 0 for the product ID, 2 for
    // the version. With -1 all succeed.
    int failStep = -1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Fixed counts, because the fake lives on the stack and is never deleted through Release.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetProductID(GUID* id) override {
        if (failStep == 0) return E_FAIL;
        *id = GUID{0xF537CD1Au, 0x104A, 0x4CFE, {0xB4, 0x12, 0xB5, 0x45, 0xB5, 0x3D, 0xAC, 0xFB}};
        return S_OK;
    }
    HRESULT GetProductDisplayName(OLECHAR** s) override {
        *s = ZRSysAllocString(u"Bus & <Co>");
        return S_OK;
    }
    HRESULT GetProductVersion(OLECHAR** s) override {
        if (failStep == 2) return E_ACCESSDENIED;
        *s = ZRSysAllocString(u"20.5");
        return S_OK;
    }
    // Succeeds with a null string, which must appear as an empty attribute.
    HRESULT GetProgrammaticName(OLECHAR** s) override {
        *s = nullptr;
        return S_OK;
    }
};

TEST(TextForms, ExpertInfoElement) {
    FakeInfo info;
    WideString out;
    CvqSerializeHelper(out).SerializeExpertInfoXml(&info);
    EXPECT_EQ(Ascii(out),
              "<ExpertInfo productID='{F537CD1A-104A-4CFE-B412-B545B53DACFB}' productDisplayName='Bus &amp; "
              "&lt;Co&gt;' productVersion='20.5' programmaticName='' />");
    info.failStep = 2;
    WideString failed;
    // The helper reports a failed getter by throwing its HRESULT as a long. A catch clause does no
    // integer conversion, so another integer type would not be caught here.
    try {
        CvqSerializeHelper(failed).SerializeExpertInfoXml(&info);
        ADD_FAILURE();
    } catch (long hr) {
        EXPECT_EQ(hr, long(E_ACCESSDENIED));
    }
    EXPECT_TRUE(failed.empty());  // nothing is written before every getter succeeded
}

}  // namespace
