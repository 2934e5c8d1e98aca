// The dynamic property bag: typed values, changed marks, enumeration, copies and its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "com/CvqSysEnumSTL.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/CvqSerializeHelper.h"
#include "tests/support/BagFixtures.h"

namespace {

// The tests give kTag a value and leave kAbsent without one for the not-found answers.
// ChangedMarks also sets kAbsent late, to get a second mark.
constexpr vqSysAttributeTagID kTag = 0x01024000u;
constexpr vqSysAttributeTagID kAbsent = 0x01025000u;

// Owns the one reference that Create hands out. The destructor expects the count to reach 0, so a
// test must release its own references to the bag, and join its threads, before the holder leaves
// scope. `bag` keeps the concrete type for CopyProperties and Held; the arrow goes through the
// interface.
struct BagHolder {
    CZRComObject<CvqDynamicPropertyBag>* bag = CvqDynamicPropertyBag::Create();
    ~BagHolder() { EXPECT_EQ(bag->Release(), 0u); }
    IvqSysPropertyBag4* operator->() const { return bag; }
};

// Takes over the caller's reference to `e` and releases it, so the enumerator must not be used
// afterwards. Null is accepted and gives an empty list, which fits the enumerating calls that
// answer S_FALSE and set their output to null.
std::vector<vqSysAttributeTagID> Drain(IvqSysEnumPropertyTag* e) {
    std::vector<vqSysAttributeTagID> tags;
    vqSysAttributeTagID t = 0;
    while (e != nullptr && e->Next(1, &t, nullptr) == S_OK) tags.push_back(t);
    if (e != nullptr) e->Release();
    return tags;
}

TEST(PropertyBag, EveryTypeRoundTrips) {
    BagHolder b;
    const GUID g = {0x12345678u, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    const vqSysAttrTimestampUTC ts = {{0, 7, 5, 0}};
    // Tags 1 to 7 are chosen to equal the numeric value of the type stored under them, which the
    // loop at the end relies on. Tag 8 is a second string, there for the null value, and stays out
    // of that loop.
    ASSERT_EQ(b->SetBooleanProperty(1, 2), S_OK);
    ASSERT_EQ(b->SetIntegerProperty(2, -5), S_OK);
    ASSERT_EQ(b->SetUnsignedIntegerProperty(3, 0xFFFFFFFFu), S_OK);
    ASSERT_EQ(b->SetDoubleProperty(4, 2.5), S_OK);
    ASSERT_EQ(b->SetGuidProperty(5, g), S_OK);
    ASSERT_EQ(b->SetStringProperty(6, u"text"), S_OK);
    ASSERT_EQ(b->SetTimestampPropertyUTC(7, &ts), S_OK);
    ASSERT_EQ(b->SetStringProperty(8, nullptr), S_OK);

    BOOL flag = 0;
    LONG i = 0;
    DWORD u = 0;
    double d = 0;
    GUID gg{};
    OLECHAR* s = nullptr;
    vqSysAttrTimestampUTC t{};
    EXPECT_EQ(b->GetBooleanProperty(1, &flag), S_OK);
    // The value set was 2 and comes back as 1: a boolean does not keep the number it was given.
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(b->GetIntegerProperty(2, &i), S_OK);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(b->GetUnsignedIntegerProperty(3, &u), S_OK);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_EQ(b->GetDoubleProperty(4, &d), S_OK);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(b->GetGuidProperty(5, &gg), S_OK);
    EXPECT_TRUE(gg == g);
    ASSERT_EQ(b->GetStringProperty(6, &s), S_OK);
    EXPECT_EQ(std::u16string(s), u"text");
    ZRSysFreeString(s);
    // The preset is a non-null marker, so the check below proves that the getter really wrote
    // null. It must never be dereferenced or freed.
    s = reinterpret_cast<OLECHAR*>(1);
    EXPECT_EQ(b->GetStringProperty(8, &s), S_OK);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(b->GetTimestampPropertyUTC(7, &t), S_OK);
    EXPECT_EQ(t.Words[1], 7u);
    EXPECT_EQ(t.Words[2], 5u);
    for (vqSysAttributeTagID tag = 1; tag <= 7; ++tag) {
        vqSysAttributeType type{};
        EXPECT_EQ(b->GetPropertyType(tag, &type), S_OK);
        EXPECT_EQ(static_cast<vqSysAttributeTagID>(type), tag);
    }
}

// On failure each getter treats its output in its own way: the boolean is zeroed, the string is
// set to null, the calendar form gets -1, and integer, double and UTC timestamp stay as they were.
// The presets differ from the failure values, so a missing write and an unwanted one both show.
TEST(PropertyBag, GetterFailureOutputs) {
    BagHolder b;
    b->SetIntegerProperty(kTag, 5);
    // A string here makes every getter in the loop meet a wrong type. The string getter would
    // succeed on this tag, so it is tried on the integer under kTag after the loop.
    b->SetStringProperty(kAbsent + 1, u"s");
    struct Case {
        const char* what;
        vqSysAttributeTagID tag;
        HRESULT expected;
    } cases[] = {{"absent", kAbsent, vqSysErr_PropertyNotFound}, {"other type", kAbsent + 1, vqSysErr_PropertyTypeMismatch}};
    for (const Case& c : cases) {
        BOOL flag = 7;
        EXPECT_EQ(b->GetBooleanProperty(c.tag, &flag), c.expected) << c.what;
        EXPECT_EQ(flag, 0) << c.what;  // written 0
        LONG i = 7;
        EXPECT_EQ(b->GetIntegerProperty(c.tag, &i), c.expected);
        EXPECT_EQ(i, 7) << c.what;  // untouched
        double d = 7;
        EXPECT_EQ(b->GetDoubleProperty(c.tag, &d), c.expected);
        EXPECT_EQ(d, 7);
        vqSysAttrTimestampUTC t = {{9, 9, 9, 9}};
        EXPECT_EQ(b->GetTimestampPropertyUTC(c.tag, &t), c.expected);
        EXPECT_EQ(t.Words[0], 9u);
        vqSysAttrTimestamp cal = {1, 1, 1, 1, 1, 1};
        EXPECT_EQ(b->GetTimestampProperty(c.tag, &cal), c.expected);
        EXPECT_EQ(cal.Year, -1);
        EXPECT_EQ(cal.Second, -1);
    }
    OLECHAR* s = reinterpret_cast<OLECHAR*>(1);
    EXPECT_EQ(b->GetStringProperty(kTag, &s), vqSysErr_PropertyTypeMismatch);
    EXPECT_EQ(s, nullptr);
    vqSysAttributeType type = vqSysAttrType_Double;
    EXPECT_EQ(b->GetPropertyType(kAbsent, &type), vqSysErr_PropertyNotFound);
    EXPECT_EQ(type, vqSysAttrType_Double);
    EXPECT_EQ(b->GetIntegerProperty(kTag, nullptr), E_POINTER);
    EXPECT_EQ(b->GetPropertyType(kTag, nullptr), E_POINTER);
    EXPECT_EQ(b->SetTimestampPropertyUTC(kTag, nullptr), E_POINTER);
    EXPECT_EQ(b->Clone(nullptr), E_POINTER);
    EXPECT_EQ(b->EnumProperties(nullptr), E_POINTER);
    EXPECT_EQ(b->EnumChangedTags(nullptr), E_POINTER);
    EXPECT_EQ(b->DeleteProperty(kAbsent), vqSysErr_PropertyNotFound);
    EXPECT_EQ(b->SetChangedTag(kAbsent), vqSysErr_PropertyNotFound);
    EXPECT_EQ(b->HasProperty(kTag), S_OK);
    EXPECT_EQ(b->HasProperty(kAbsent), S_FALSE);
    // The calendar form can be read but not set through this call, and the refusal must not leave
    // an empty property behind.
    const vqSysAttrTimestamp cal = {2020, 1, 1, 0, 0, 0};
    EXPECT_EQ(b->_SetTimestampProperty(kAbsent, &cal), E_NOTIMPL);
    EXPECT_EQ(b->HasProperty(kAbsent), S_FALSE);
}

TEST(PropertyBag, FirstTypeWinsUntilDeleted) {
    BagHolder b;
    ASSERT_EQ(b->SetIntegerProperty(kTag, 5), S_OK);
    // ClearChangedTags answers S_OK when it removed marks and S_FALSE when there were none, so the
    // tests use it as a probe. The probe also removes what it finds; here it clears the mark of
    // the first set, so that only the refused setter could have left one.
    b->ClearChangedTags();
    // The value is the same 5, so it is the type alone that is refused. Deleting the property
    // drops its type too, and the same call then succeeds.
    EXPECT_EQ(b->SetUnsignedIntegerProperty(kTag, 5), vqSysErr_PropertyTypeMismatch);
    LONG v = 0;
    EXPECT_EQ(b->GetIntegerProperty(kTag, &v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(b->ClearChangedTags(), S_FALSE);  // the refused setter left no mark
    EXPECT_EQ(b->DeleteProperty(kTag), S_OK);
    EXPECT_EQ(b->SetUnsignedIntegerProperty(kTag, 5), S_OK);
}

TEST(PropertyBag, ChangedMarks) {
    BagHolder b;
    b->SetStringProperty(kTag, u"a");
    // Setting the same tag again, even to an equal value, must not list it twice.
    b->SetStringProperty(kTag, u"a");
    EXPECT_EQ(Drain([&] {
                  IvqSysEnumPropertyTag* e = nullptr;
                  b->EnumChangedTags(&e);
                  return e;
              }()),
              std::vector<vqSysAttributeTagID>{kTag});
    // `left` tells whether marks remain after the call, and is written on failure as well. The
    // preset 7 is neither answer, so an output left alone would show.
    BOOL left = 7;
    EXPECT_EQ(b->ClearChangedTag(kTag, &left), S_OK);
    EXPECT_EQ(left, 0);
    left = 7;
    EXPECT_EQ(b->ClearChangedTag(kTag, &left), S_FALSE);
    EXPECT_EQ(left, 0);
    left = 7;
    EXPECT_EQ(b->ClearChangedTag(kAbsent, &left), vqSysErr_PropertyNotFound);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(b->ClearChangedTag(kTag, nullptr), S_FALSE);
    EXPECT_EQ(b->ClearChangedTags(), S_FALSE);
    IvqSysEnumPropertyTag* e = reinterpret_cast<IvqSysEnumPropertyTag*>(1);
    EXPECT_EQ(b->EnumChangedTags(&e), S_FALSE);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(b->SetChangedTag(kTag), S_OK);
    // Now kTag and kAbsent are both marked. Clearing kTag leaves one mark, so `left` becomes 1,
    // and deleting kAbsent takes away the last.
    b->SetIntegerProperty(kAbsent, 1);
    left = 0;
    EXPECT_EQ(b->ClearChangedTag(kTag, &left), S_OK);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(b->DeleteProperty(kAbsent), S_OK);  // removes its mark too
    EXPECT_EQ(b->ClearChangedTags(), S_FALSE);
}

TEST(PropertyBag, EnumeratesInUnsignedOrder) {
    BagHolder b;
    IvqSysEnumPropertyTag* e = reinterpret_cast<IvqSysEnumPropertyTag*>(1);
    EXPECT_EQ(b->EnumProperties(&e), S_FALSE);
    EXPECT_EQ(e, nullptr);
    b->SetIntegerProperty(0x01006000u, 1);
    // As a signed number this tag would be negative and sort first. The three tags are also set
    // out of order, so neither a signed comparison nor insertion order gives the expected list.
    b->SetIntegerProperty(0x81000000u, 1);
    b->SetIntegerProperty(0x01000000u, 1);
    ASSERT_EQ(b->EnumProperties(&e), S_OK);
    b->DeleteAllProperties();  // the enumerator works on its own copy
    EXPECT_EQ(Drain(e), (std::vector<vqSysAttributeTagID>{0x01000000u, 0x01006000u, 0x81000000u}));
}

TEST(PropertyBag, CloneCopiesValuesWithoutMarks) {
    BagHolder b;
    b->SetIntegerProperty(1, 10);
    b->SetStringProperty(2, u"two");
    IvqSysPropertyBag* clone = nullptr;
    ASSERT_EQ(b->Clone(&clone), S_OK);
    LONG v = 0;
    EXPECT_EQ(clone->GetIntegerProperty(1, &v), S_OK);
    EXPECT_EQ(v, 10);
    OLECHAR* s = nullptr;
    EXPECT_EQ(clone->GetStringProperty(2, &s), S_OK);
    EXPECT_EQ(std::u16string(s), u"two");
    ZRSysFreeString(s);
    // The query adds a reference to the clone. It is given back before the last Release, which
    // expects 0.
    IvqSysPropertyBag2* clone2 = ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, clone);
    ASSERT_NE(clone2, nullptr);
    EXPECT_EQ(clone2->ClearChangedTags(), S_FALSE);
    clone2->Release();
    EXPECT_EQ(clone->Release(), 0u);
}

TEST(PropertyBag, CopiesBetweenBagsOfThisClassMatchTheInterfaceCopy) {
    BagHolder source;
    const GUID g = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const vqSysAttrTimestampUTC ts = {{0, 9, 0x80000000u, 1}};
    source->SetBooleanProperty(1, 1);
    source->SetIntegerProperty(2, -2);
    source->SetUnsignedIntegerProperty(3, 3);
    source->SetDoubleProperty(4, 4.25);
    source->SetGuidProperty(5, g);
    source->SetStringProperty(6, u"six");
    source->SetStringProperty(7, nullptr);
    source->SetTimestampPropertyUTC(8, &ts);
    source->ClearChangedTags();
    // One mark out of eight properties tells an exact copy of the marks from a copy that drops
    // them all and from one that marks whatever it writes.
    source->SetChangedTag(6);
    auto text = [](IvqSysPropertyBag* bag) {
        zr::kel::WideString out;
        CvqSerializeHelper(out).SerializePropertyBag(bag);
        return std::u16string(out.c_str(), out.length());
    };
    BagHolder direct;
    ASSERT_EQ(direct.bag->CopyProperties(source.bag), S_OK);
    EXPECT_EQ(text(direct.bag), text(source.bag));
    EXPECT_EQ(Drain([&] {
                  IvqSysEnumPropertyTag* e = nullptr;
                  direct->EnumChangedTags(&e);
                  return e;
              }()),
              std::vector<vqSysAttributeTagID>{6});
    OLECHAR* s = reinterpret_cast<OLECHAR*>(1);
    EXPECT_EQ(direct->GetStringProperty(7, &s), S_OK);
    EXPECT_EQ(s, nullptr);
    // A copy onto itself goes the interface way: the bag is emptied first, as that copy does.
    ASSERT_EQ(direct.bag->CopyProperties(direct.bag), S_OK);
    // The call reports S_OK although property 1 is gone, so copying a bag onto itself is not a
    // no-op.
    EXPECT_EQ(direct->HasProperty(1), S_FALSE);
}

// The bag's strings, written again longer, shorter and as long, deleted, read in place while
// other tags are written, inside and outside batch holds, against a plain model of the
// values: every string reads back as written, whatever the store did with its room (strings
// beyond its blocks, new room, compaction once a hold ends), and a view read in place stays
// valid while other tags are written.
TEST(PropertyBag, StringsReadBackAsWrittenThroughRewritesAndCompaction) {
    BagHolder b;
    // A key in `model` decides whether the property exists. A null string is stored there as empty
    // text with its flag set in `nulls`. A delete leaves the flag behind, which does no harm: it
    // is read only for keys in `model`, and each write sets it anew.
    std::map<vqSysAttributeTagID, std::u16string> model;  // a missing key: no property
    std::map<vqSysAttributeTagID, bool> nulls;            // null strings
    // The fixed seed makes every run take the same steps, so a failing step number can be
    // reproduced. The unsigned product wraps; the low 8 bits are dropped and 16 are kept, so n
    // must be from 1 to 65536. The first call turns 7 into 3429651764, whose kept bits are 27733;
    // modulo 24 that is 13, so the first tag is 14.
    uint32_t seed = 7;
    auto below = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xFFFFu) % n;
    };
    // Reads all 24 tags after each step, not just the one touched, so damage to a neighbour's
    // string is caught at the step that caused it.
    auto check = [&](int step) {
        for (vqSysAttributeTagID tag = 1; tag <= 24; ++tag) {
            OLECHAR* v = nullptr;
            const HRESULT hr = b->GetStringProperty(tag, &v);
            if (model.count(tag) == 0) {
                EXPECT_EQ(hr, vqSysErr_PropertyNotFound) << step << " tag " << tag;
            } else if (nulls[tag]) {
                EXPECT_EQ(hr, S_OK) << step;
                EXPECT_EQ(v, nullptr) << step << " tag " << tag;
            } else {
                ASSERT_EQ(hr, S_OK) << step << " tag " << tag;
                ASSERT_NE(v, nullptr);
                // The length is compared on its own because building a u16string from the pointer
                // stops at the first zero character.
                EXPECT_EQ(ZRSysStringLen(v), model[tag].size()) << step << " tag " << tag;
                EXPECT_EQ(std::u16string(v), model[tag]) << step << " tag " << tag;
            }
            ZRSysFreeString(v);
        }
    };
    // An ASSERT inside `check` returns only from the lambda, so the loop must look for failures
    // itself; otherwise it would go on with a bag that no longer matches the model.
    for (int step = 0; step < 3000 && !::testing::Test::HasFailure(); ++step) {
        const vqSysAttributeTagID tag = 1 + below(24);
        // Of ten values, 0 deletes, 1 works under a hold and the other eight write, so the bag
        // stays well filled.
        const uint32_t what = below(10);
        if (what == 0) {
            b->DeleteProperty(tag);
            model.erase(tag);
        } else if (what == 1) {
            // Under a hold: a view of one string while others are written and grow.
            CvqDynamicPropertyBag::Held held(*b.bag);
            // The view points at the bag's own text and is not freed. `expected` is a separate
            // copy from the model, so the comparison after the writes does not depend on the
            // storage under test.
            const OLECHAR* view = nullptr;
            std::u16string expected;
            const bool viewed = model.count(tag) != 0 && !nulls[tag];
            if (viewed) {
                ASSERT_EQ(held.GetText(tag, &view), S_OK);
                expected = model[tag];
            }
            for (int k = 0; k < 8; ++k) {
                // Tags 25 to 32 lie outside the range of the model, so the viewed tag is never
                // rewritten here. Each is deleted at once, through the interface and by the thread
                // that has the hold, so `check` need not know them.
                const vqSysAttributeTagID other = 25 + below(8);
                const std::u16string text(below(400), static_cast<char16_t>(u'a' + k));
                ASSERT_EQ(held.SetText(other, text.c_str()), S_OK);
                ASSERT_EQ(b->DeleteProperty(other), S_OK);
            }
            if (viewed) {
                EXPECT_EQ(std::u16string(view), expected) << step;
            }
        } else {
            // About one string in twenty has 3000 to 5999 characters and the rest 0 to 39, so a
            // tag's text often changes size and sometimes by a great deal.
            const uint32_t length = below(20) == 0 ? 3000 + below(3000) : below(40);
            std::u16string text(length, static_cast<char16_t>(u'A' + step % 26));
            // The first character carries the last digit of the tag, so text handed out for the
            // wrong tag usually shows even when both were written with the same letter.
            if (!text.empty()) text[0] = static_cast<char16_t>(u'0' + tag % 10);
            const bool null = below(15) == 0;
            ASSERT_EQ(b->SetStringProperty(tag, null ? nullptr : text.c_str()), S_OK);
            model[tag] = null ? u"" : text;
            nulls[tag] = null;
        }
        check(step);
        if (step % 500 == 499) {
            // A copy and a clone hold the same strings.
            IvqSysPropertyBag* clone = nullptr;
            ASSERT_EQ(b->Clone(&clone), S_OK);
            BagHolder copy;
            ASSERT_EQ(copy.bag->CopyProperties(clone), S_OK);
            // The clone goes before the copy is read, so the copy must own its strings.
            clone->Release();
            for (const auto& [t, text] : model) {
                OLECHAR* v = nullptr;
                ASSERT_EQ(copy->GetStringProperty(t, &v), S_OK);
                // Null and empty count as equal here, since the model stores both as empty text;
                // `check` is what tells them apart in the bag itself.
                EXPECT_EQ(v == nullptr ? std::u16string() : std::u16string(v), text);
                ZRSysFreeString(v);
            }
        }
    }
}

TEST(PropertyBag, InterfaceMapAnswersFourVersionsOnOnePointer) {
    BagHolder b;
    void* p[5] = {};
    const IID* iids[] = {&IID_IUnknown, &IID_IvqSysPropertyBag, &IID_IvqSysPropertyBag2, &IID_IvqSysPropertyBag3,
                         &IID_IvqSysPropertyBag4};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(b->QueryInterface(*iids[i], &p[i]), S_OK);
    // COM requires one IUnknown pointer per object; here the four bag versions share that pointer
    // too.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(p[i], p[0]);
    // Each successful query added a reference. All five must go back, or the holder's check for 0
    // fails.
    for (void* q : p) static_cast<IUnknown*>(q)->Release();
    void* none = nullptr;
    EXPECT_EQ(b->QueryInterface(IID_IvqSysPropertyBagCollection, &none), E_NOINTERFACE);
}

using bagfixtures::ForeignBag;

std::vector<vqSysAttributeTagID> ChangedTags(IvqSysPropertyBag4* bag) {
    IvqSysEnumPropertyTag* e = nullptr;
    bag->EnumChangedTags(&e);
    return Drain(e);
}

class PropertyBagCopy : public ::testing::Test {
protected:
    // The zone is one hour ahead of UTC, two in summer, and the June date used below falls in
    // summer time. tzset makes the C library take up the new value, which applies to the whole
    // process and is not put back afterwards.
    void SetUp() override {
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
};

TEST_F(PropertyBagCopy, FromAForeignBagThroughTheCalendarForm) {
    BagHolder source;
    source->SetIntegerProperty(1, 42);
    source->SetStringProperty(2, u"two");
    // 2023-06-01 12:00:10.75 UTC: the calendar form keeps whole seconds (rounded to nearest).
    const uint64_t seconds = 2082844800ull + 1685620810ull;
    // The sum is 3768465610, which fits in 32 bits, so the first word is 0. The third word counts
    // fractions of 1/2^32 second: 0xC0000000 is 0.75. Rounded to whole seconds, 10.75 becomes 11,
    // hence `seconds + 1` and a zero fraction below.
    const vqSysAttrTimestampUTC ts = {{uint32_t(seconds >> 32), uint32_t(seconds), 0xC0000000u, 0}};
    source->SetTimestampPropertyUTC(3, &ts);
    ComPtr<IvqSysPropertyBag4> foreign = ForeignBag::Over(source.bag, 1);

    BagHolder dest;
    dest->SetIntegerProperty(99, 1);  // replaced by the copy
    ASSERT_EQ(dest.bag->CopyProperties(foreign.Get()), S_OK);
    EXPECT_EQ(dest->HasProperty(99), S_FALSE);
    LONG v = 0;
    EXPECT_EQ(dest->GetIntegerProperty(1, &v), S_OK);
    EXPECT_EQ(v, 42);
    vqSysAttrTimestampUTC t{};
    ASSERT_EQ(dest->GetTimestampPropertyUTC(3, &t), S_OK);
    EXPECT_EQ((uint64_t(t.Words[0]) << 32) | t.Words[1], seconds + 1);
    EXPECT_EQ(t.Words[2], 0u);
    EXPECT_EQ(dest->ClearChangedTags(), S_FALSE);  // no IvqSysPropertyBag2: no marks

    // A direct copy keeps the source's marks exactly.
    BagHolder marked;
    source->ClearChangedTags();
    source->SetChangedTag(2);
    ASSERT_EQ(marked.bag->CopyProperties(source.bag), S_OK);
    EXPECT_EQ(Drain([&] {
                  IvqSysEnumPropertyTag* e = nullptr;
                  marked->EnumChangedTags(&e);
                  return e;
              }()),
              std::vector<vqSysAttributeTagID>{2});
    ASSERT_EQ(marked->GetTimestampPropertyUTC(3, &t), S_OK);
    // The direct copy skips the calendar form, so the 0.75 second fraction survives.
    EXPECT_EQ(t.Words[2], 0xC0000000u);
    EXPECT_EQ(marked.bag->CopyProperties(nullptr), E_POINTER);
}

TEST_F(PropertyBagCopy, FromAForeignBagANullStringStaysNull) {
    BagHolder source;
    source->SetStringProperty(1, nullptr);
    source->SetStringProperty(2, u"");
    // Both levels of foreign bag must keep null and empty apart. `s` can be reused without a free
    // between the two reads because the first leaves it null.
    for (int level : {1, 2}) {
        ComPtr<IvqSysPropertyBag4> foreign = ForeignBag::Over(source.bag, level);
        BagHolder dest;
        ASSERT_EQ(dest.bag->CopyProperties(foreign.Get()), S_OK);
        OLECHAR* s = reinterpret_cast<OLECHAR*>(1);
        EXPECT_EQ(dest->GetStringProperty(1, &s), S_OK);
        EXPECT_EQ(s, nullptr) << level;
        EXPECT_EQ(dest->GetStringProperty(2, &s), S_OK);
        ASSERT_NE(s, nullptr) << level;
        EXPECT_EQ(s[0], 0);
        ZRSysFreeString(s);
    }
}

TEST_F(PropertyBagCopy, UnknownTypeEndsTheCopy) {
    BagHolder source;
    source->SetIntegerProperty(1, 1);
    source->SetIntegerProperty(2, 2);
    source->SetIntegerProperty(3, 3);
    ForeignBag* reporting = nullptr;
    ComPtr<IvqSysPropertyBag4> foreign = ForeignBag::Over(source.bag, 1, &reporting);
    // The source still holds an integer under tag 2; only the reported type changes, to one
    // outside the seven in use. The copy goes through 1, fails at 2 and never reaches 3, and what
    // it had already written is not rolled back.
    reporting->types[2] = static_cast<vqSysAttributeType>(9);
    BagHolder dest;
    EXPECT_EQ(dest.bag->CopyProperties(foreign.Get()), E_FAIL);
    EXPECT_EQ(dest->HasProperty(1), S_OK);  // copied before the failure, and marked
    EXPECT_EQ(dest->HasProperty(3), S_FALSE);
    EXPECT_EQ(dest->ClearChangedTags(), S_OK);
}

TEST_F(PropertyBagCopy, MarksOfTagsWithoutAValueStayAsTheSourceListedThem) {
    BagHolder source;
    source->SetIntegerProperty(1, 1);
    source->SetIntegerProperty(3, 3);
    ForeignBag* marking = nullptr;
    ComPtr<IvqSysPropertyBag4> foreign = ForeignBag::Over(source.bag, 2, &marking);
    // The foreign bag now reports the list in `marks` instead of the source's own. Tag 1 has a
    // value but no mark, and 3 has both.
    marking->ownMarks = true;
    marking->noUtc = true;
    marking->marks = {2, 3, 0x80000000u};  // 2 and 0x80000000 hold no value
    const std::vector<vqSysAttributeTagID> listed{2, 3, 0x80000000u};
    BagHolder dest;
    ASSERT_EQ(dest.bag->CopyProperties(foreign.Get()), S_OK);
    EXPECT_EQ(ChangedTags(dest.bag), listed);
    BagHolder direct;  // a copy between bags of this class keeps them too
    ASSERT_EQ(direct.bag->CopyProperties(dest.bag), S_OK);
    EXPECT_EQ(ChangedTags(direct.bag), listed);
    IvqSysPropertyBag* clone = nullptr;  // a clone has none
    ASSERT_EQ(dest->Clone(&clone), S_OK);
    IvqSysPropertyBag2* clone2 = ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, clone);
    ASSERT_NE(clone2, nullptr);
    EXPECT_EQ(clone2->ClearChangedTags(), S_FALSE);
    clone2->Release();
    EXPECT_EQ(clone->Release(), 0u);

    // Such a mark counts among the marks, but its tag answers as absent.
    BOOL left = 0;
    // The marks were 2, 3 and 0x80000000. Clearing 3 leaves two, so `left` is 1.
    EXPECT_EQ(dest->ClearChangedTag(3, &left), S_OK);
    EXPECT_EQ(left, 1);
    left = 0;
    // The call fails and the mark on 2 stays, yet `left` still reports the marks that remain. In
    // ChangedMarks the same failure gave 0 because none were left.
    EXPECT_EQ(dest->ClearChangedTag(2, &left), vqSysErr_PropertyNotFound);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(dest->SetChangedTag(2), vqSysErr_PropertyNotFound);
    // A value set on the tag keeps its one mark.
    ASSERT_EQ(dest->SetIntegerProperty(2, 2), S_OK);
    EXPECT_EQ(ChangedTags(dest.bag), (std::vector<vqSysAttributeTagID>{2, 0x80000000u}));
    EXPECT_EQ(dest->ClearChangedTag(2, &left), S_OK);
    EXPECT_EQ(left, 1);
    // Clearing by tag cannot reach this mark, because the tag has no value; clearing all marks
    // does.
    EXPECT_EQ(dest->ClearChangedTags(), S_OK);  // the mark on 0x80000000
    EXPECT_EQ(dest->ClearChangedTags(), S_FALSE);
}

// The lock counts its holds: two acquires need two releases, and a release with no hold is refused
// with E_FAIL, before the first acquire as well as after the last release.
TEST(PropertyBag, BatchLockIsCounted) {
    BagHolder b;
    EXPECT_EQ(b->ReleaseBatchLock(), E_FAIL);
    EXPECT_EQ(b->AcquireBatchLock(), S_OK);
    EXPECT_EQ(b->AcquireBatchLock(), S_OK);
    EXPECT_EQ(b->ReleaseBatchLock(), S_OK);
    EXPECT_EQ(b->ReleaseBatchLock(), S_OK);
    EXPECT_EQ(b->ReleaseBatchLock(), E_FAIL);
}

TEST(PropertyBagConcurrency, BatchLockHoldsOtherThreadsAtTheirNextCall) {
    BagHolder b;
    ASSERT_EQ(b->AcquireBatchLock(), S_OK);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        b->SetIntegerProperty(1, 2);  // waits for the batch to end
        entered = true;
    });
    // The holding thread passes its own lock, so its calls go through while the other thread
    // waits.
    b->SetIntegerProperty(1, 1);
    // Gives the other thread time to reach its call. Had the lock let it in, the value would be 2
    // or `entered` true. A thread that starts late only makes the check weaker and cannot fail the
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LONG v = 0;
    b->GetIntegerProperty(1, &v);
    EXPECT_EQ(v, 1);  // nobody else got in during the batch
    EXPECT_FALSE(entered.load());
    ASSERT_EQ(b->ReleaseBatchLock(), S_OK);
    // The join comes before the read, so the other thread's 2 is certain to be written by then.
    other.join();
    b->GetIntegerProperty(1, &v);
    EXPECT_EQ(v, 2);
}

TEST(PropertyBagConcurrency, ManyThreadsSetAndCountReferences) {
    BagHolder b;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each round pairs an AddRef with a Release. A lost update of the count would show
                // in the holder's final check for 0.
                b->AddRef();
                // Each thread has its own range, such as 7000 to 7199 for the last, so no two
                // write the same tag, and 8 times 200 gives the 1600 tags counted at the end.
                b->SetIntegerProperty(static_cast<vqSysAttributeTagID>(t * 1000 + i), i);
                IvqSysPropertyBag* c = nullptr;
                // Clones at rounds 0, 50, 100 and 150 of each thread, while the others may be
                // writing, so copying the whole bag is tried against concurrent setters.
                if (i % 50 == 0 && b->Clone(&c) == S_OK) c->Release();
                b->Release();
            }
        });
    }
    for (auto& th : threads) th.join();
    IvqSysEnumPropertyTag* e = nullptr;
    ASSERT_EQ(b->EnumProperties(&e), S_OK);
    EXPECT_EQ(Drain(e).size(), 1600u);
}

}  // namespace
