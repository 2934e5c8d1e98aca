// Every interface identifier against its text form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vqSysIIDs.h"

namespace {

// One row of the table: a constant and the text it must equal. The row points at the constant
// instead of copying it, so the tests read the very object other code links against, and filling
// the table does not depend on the order in which constants are initialized. The name only labels
// failure messages.
struct IidCase {
    const char* name;
    const IID* iid;
    const char* text;
};

// Both table tests walk these rows, so an identifier is covered once it has a row here. Adding or
// removing one also means changing the count in IdentifiersAreDistinct.
const IidCase kCases[] = {
    {"IUnknown", &IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
    {"IvqSysFramework", &IID_IvqSysFramework, "{AC28F8C6-F058-47F0-92AD-030FA7839483}"},
    {"IvqSysFramework2", &IID_IvqSysFramework2, "{9BD7E981-40FB-4E3F-BE55-DA5B41D61DB2}"},
    {"IvqSysFramework3", &IID_IvqSysFramework3, "{AC636BE3-DA68-4D1D-88AB-76EAECCAA361}"},
    {"IvqSysFramework4", &IID_IvqSysFramework4, "{644124D5-BEA9-4825-BD9A-9D9E30F2A6E1}"},
    {"IvqSysFramework5", &IID_IvqSysFramework5, "{1BB445C3-F6A7-4198-8923-1112F9DD0789}"},
    {"IvqSysFramework6", &IID_IvqSysFramework6, "{FBE9D67C-09F1-4740-A78E-348BE792415A}"},
    {"IvqSysFramework7", &IID_IvqSysFramework7, "{1AA54089-6E10-4A5B-870D-B28424FC374B}"},
    {"IvqSysFramework8", &IID_IvqSysFramework8, "{265BBDB2-F3AB-431E-BEDB-FEA16E7AFB25}"},
    {"IvqSysFramework9", &IID_IvqSysFramework9, "{D7124308-34FC-48F1-AEE0-DB0287BD0517}"},
    {"IvqSysFrameworkInternal", &IID_IvqSysFrameworkInternal, "{83602970-4B5F-452E-9895-976145995148}"},
    {"IvqSysDiagnostic", &IID_IvqSysDiagnostic, "{121CA7DA-7A6B-48A5-B7DC-D4ACBC6ACAC6}"},
    {"IvqSysDiagnostic2", &IID_IvqSysDiagnostic2, "{3BD58052-1C96-4A1A-A223-0F5DDE1A17A0}"},
    {"IvqSysPropertyBag", &IID_IvqSysPropertyBag, "{3E2F201D-CABE-466F-93AE-502244C18DDE}"},
    {"IvqSysPropertyBag2", &IID_IvqSysPropertyBag2, "{E275E061-297B-4463-A5F1-5D2D9D8F3898}"},
    {"IvqSysPropertyBag3", &IID_IvqSysPropertyBag3, "{B122AAB9-2F03-4E75-A0D1-A0F7C7DF2838}"},
    {"IvqSysPropertyBag4", &IID_IvqSysPropertyBag4, "{9F3973B1-2DAD-4ED7-98E5-DF0BDA39414C}"},
    {"IvqSysPropertyBagCollection", &IID_IvqSysPropertyBagCollection, "{E0C2A56F-2AB9-4C99-9416-743EBDD28580}"},
    {"IvqSysPropertyBagCollection2", &IID_IvqSysPropertyBagCollection2, "{61813BCC-B38E-4853-831B-05DDF2D39850}"},
    {"IvqSysPropertyBagCollection3", &IID_IvqSysPropertyBagCollection3, "{2D244948-3309-40FF-8D1F-9D45336AEE72}"},
    {"IvqSysPropertyBagCollection4", &IID_IvqSysPropertyBagCollection4, "{AEB83CB7-8FFD-4785-B0F6-472DE7950435}"},
    {"IvqSysEnumPropertyBag", &IID_IvqSysEnumPropertyBag, "{218D5EFC-9E03-417E-9207-D1E9DB0CD87C}"},
    {"IvqSysEnumPropertyTag", &IID_IvqSysEnumPropertyTag, "{B21429CD-0DDD-48FA-9DDD-33A1CFA79CDE}"},
    {"IvqSysEnumStringList", &IID_IvqSysEnumStringList, "{FB09815D-7F02-459F-87B8-78227BE84126}"},
    {"IvqSysEnumExpertInfo", &IID_IvqSysEnumExpertInfo, "{BA92F6FB-D962-4720-B038-E73F03393AFF}"},
    {"IvqSysEnumImportResult", &IID_IvqSysEnumImportResult, "{A558C70A-5E38-441A-B500-4CF6421D2E82}"},
    {"IvqSysImportResult", &IID_IvqSysImportResult, "{F3AF14C0-6C29-4BA9-BBB9-7A30D2D8DBCA}"},
    {"IvqSysExpertInfo", &IID_IvqSysExpertInfo, "{9C257614-172D-4D5D-81BB-3D4F72BD30A4}"},
    {"IvqSysExpert", &IID_IvqSysExpert, "{B259235B-6978-4402-8910-E19E1295F326}"},
    {"IvqSysExpert2", &IID_IvqSysExpert2, "{CF3357AD-3023-4121-A60E-2FF9B3A87BEE}"},
    {"IvqSysExpert3", &IID_IvqSysExpert3, "{A8D97CB7-BA52-43F6-ABFF-417631C6727A}"},
    {"IvqSysExpertFirmware", &IID_IvqSysExpertFirmware, "{56493845-09CC-471C-BA01-DA8152FB957C}"},
    {"IvqSysExpertFirmware2", &IID_IvqSysExpertFirmware2, "{CBA9F8CF-4A00-47ED-BB45-42931EB93E9E}"},
    {"IvqSysExpertDiagnostic", &IID_IvqSysExpertDiagnostic, "{8862BB0E-7B94-4E93-82EE-B6CF158A6518}"},
    {"IvqSysExpertDiagnostic2", &IID_IvqSysExpertDiagnostic2, "{E4B7D7F0-FFE3-4FA6-B215-935D2A27B243}"},
    {"IvqSysExpertCreateDelete", &IID_IvqSysExpertCreateDelete, "{1AC3D864-B9C4-41EB-AC70-649FD825D14D}"},
    {"IvqSysExpertImportExport", &IID_IvqSysExpertImportExport, "{D1740B5F-2210-4F24-B70A-742B2F069D1E}"},
    {"IvqSysExpertPlugPlay", &IID_IvqSysExpertPlugPlay, "{C20E7758-0346-431A-A411-BF7C1E736A60}"},
    {"IvqSysFrameworkNotificationHandler", &IID_IvqSysFrameworkNotificationHandler, "{768653CD-BF65-4027-B706-0F33EEE3689A}"},
};
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into its fields.
IID Parse(const char* text) {
    // sscanf stores an unsigned int for each %x, so the values go into full-width variables first.
    // Pointing it at the 16-bit and 8-bit fields of the IID would write past them.
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    // The widths split the digits into fields: 8, 4 and 4 for the three numbers, then two for each
    // byte of Data4, whose first two bytes stand before the last dash. The IUnknown text ends in
    // "C000-000000000046", which gives C0 00 00 00 00 00 00 46.
    int n = std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                        &b[3], &b[4], &b[5], &b[6], &b[7]);
    // Three numbers and eight bytes make 11 conversions. The check is not fatal because a fatal
    // assertion cannot be used in a function that returns a value; after a short parse the
    // remaining fields are 0 and the comparison goes on.
    EXPECT_EQ(n, 11) << text;
    IID iid{d1, static_cast<uint16_t>(d2), static_cast<uint16_t>(d3), {}};
    // The cast loses nothing, as two hex digits give at most 255.
    for (int i = 0; i < 8; ++i) iid.Data4[i] = static_cast<uint8_t>(b[i]);
    return iid;
}

// Compares field by field instead of with IsEqualIID, so a failure names the interface and shows
// the differing number, or the index of the differing byte.
TEST(InterfaceIds, EveryIdentifierMatchesItsText) {
    for (const IidCase& c : kCases) {
        IID expected = Parse(c.text);
        EXPECT_EQ(c.iid->Data1, expected.Data1) << c.name;
        EXPECT_EQ(c.iid->Data2, expected.Data2) << c.name;
        EXPECT_EQ(c.iid->Data3, expected.Data3) << c.name;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(c.iid->Data4[i], expected.Data4[i]) << c.name << " byte " << i;
    }
}

TEST(InterfaceIds, IdentifiersAreDistinct) {
    const size_t n = sizeof(kCases) / sizeof(kCases[0]);
    // Guards the table itself: a row dropped by accident would otherwise just reduce what the
    // tests cover.
    EXPECT_EQ(n, 39u);
    // Starting at i + 1 compares each pair once and no row with itself, 39 * 38 / 2 = 741
    // comparisons. This finds an identifier given to two interfaces in both constant and text,
    // which the comparison with the text would accept.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            EXPECT_FALSE(IsEqualIID(*kCases[i].iid, *kCases[j].iid)) << kCases[i].name << " " << kCases[j].name;
        }
    }
}

TEST(InterfaceIds, GuidComparisonLooksAtEveryByte) {
    IID a = IID_IvqSysPropertyBag;
    EXPECT_TRUE(a == IID_IvqSysPropertyBag);
    // Flips the lowest bit of the last byte, DE to DF, in a local copy. A comparison that stopped
    // before the sixteenth byte would still call the two equal.
    a.Data4[7] ^= 1;
    EXPECT_TRUE(a != IID_IvqSysPropertyBag);
}

}  // namespace
