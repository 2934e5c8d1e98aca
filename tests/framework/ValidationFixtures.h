// Bags of the validation tests written and read as lists of typed properties, and the tests'
// bag of another implementation set up as validation meets it.
#ifndef ZR_TESTS_FRAMEWORK_VALIDATIONFIXTURES_H
#define ZR_TESTS_FRAMEWORK_VALIDATIONFIXTURES_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/CvqDynamicPropertyBag.h"
#include "tests/support/BagFixtures.h"
#include "vqSysAttributeTags.h"

namespace validation {

// One property: its tag, its type and its value.
struct Prop {
    vqSysAttributeTagID tag = 0;
    vqSysAttributeType type = vqSysAttrType_Boolean;
    // Timestamps use this field too: Write puts it into Words[1] and Read takes it back from
    // there. The 64-bit width holds negative LONG values as well as the whole DWORD range.
    int64_t number = 0;  // Boolean, Integer, UnsignedInteger; GUID: Data1 (0: the null GUID)
    double real = 0;
    std::u16string text;

    // Serves both the failure messages and operator==, so its precision decides what counts as
    // equal. "%g" keeps six significant digits: 1.0 and 1.0000001 both give "1" and compare equal.
    // Strings are narrowed unit by unit, which suits ASCII text.
    std::string Value() const {
        char buffer[64];
        switch (type) {
            case vqSysAttrType_Double:
                std::snprintf(buffer, sizeof buffer, "%g", real);
                return buffer;
            case vqSysAttrType_String:
                return "\"" + std::string(text.begin(), text.end()) + "\"";
            default:
                return std::to_string(number);
        }
    }
    // Goes through Value(), so only the field that belongs to the type counts; a leftover `real`
    // in an Integer property makes no difference.
    bool operator==(const Prop& o) const { return tag == o.tag && type == o.type && Value() == o.Value(); }
};

// GoogleTest prints a Prop through this operator when an assertion fails. It has to stay in the
// namespace of Prop to be found by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const Prop& p) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%08X", p.tag);
    return os << tag << " type " << p.type << " = " << p.Value();
}

using Props = std::vector<Prop>;

// This builder and those below set the one value field their type uses and leave the others empty,
// so a list can be written as {B(tag, 1), S(tag)}. The BOOL is kept as passed, not reduced to 0 or
// 1.
inline Prop B(vqSysAttributeTagID tag, BOOL v) {
    return Prop{tag, vqSysAttrType_Boolean, v, 0, {}};
}
inline Prop I(vqSysAttributeTagID tag, LONG v) {
    return Prop{tag, vqSysAttrType_Integer, v, 0, {}};
}
inline Prop U(vqSysAttributeTagID tag, DWORD v) {
    return Prop{tag, vqSysAttrType_UnsignedInteger, v, 0, {}};
}
inline Prop D(vqSysAttributeTagID tag, double v) {
    return Prop{tag, vqSysAttrType_Double, 0, v, {}};
}
inline Prop S(vqSysAttributeTagID tag, std::u16string v = u"x") {
    return Prop{tag, vqSysAttrType_String, 0, 0, std::move(v)};
}
inline Prop Guid(vqSysAttributeTagID tag, uint32_t data1 = 0) {
    return Prop{tag, vqSysAttrType_GUID, data1, 0, {}};
}
inline Prop Time(vqSysAttributeTagID tag, uint32_t seconds = 100) {
    return Prop{tag, vqSysAttrType_Timestamp, seconds, 0, {}};
}

// Appends without looking for duplicates: a tag in both lists appears twice, and Write then sets
// it twice, the value from `b` last.
inline Props operator+(Props a, const Props& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Drops each entry with this tag and keeps the order of the rest; a tag that is not in the list
// changes nothing.
inline Props Without(Props a, vqSysAttributeTagID tag) {
    Props out;
    for (const Prop& p : a) {
        if (p.tag != tag) out.push_back(p);
    }
    return out;
}

// Apart from the null GUID, all fields but Data1 are fixed, so Data1 alone identifies the value.
// GuidOf(5) has Data1 5 and Data2 0x1111, and Read turns it back into 5.
inline GUID GuidOf(uint32_t data1) {
    return data1 == 0 ? GUID{} : GUID{data1, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
}

inline void Write(IvqSysPropertyBag* bag, const Prop& p) {
    // Stays E_FAIL when no setter runs, either because the type has no case below or because the
    // bag lacks IvqSysPropertyBag2, so the final assertion fails instead of passing silently.
    HRESULT hr = E_FAIL;
    switch (p.type) {
        case vqSysAttrType_Boolean:
            hr = bag->SetBooleanProperty(p.tag, static_cast<BOOL>(p.number));
            break;
        case vqSysAttrType_Integer:
            hr = bag->SetIntegerProperty(p.tag, static_cast<LONG>(p.number));
            break;
        case vqSysAttrType_UnsignedInteger:
            hr = bag->SetUnsignedIntegerProperty(p.tag, static_cast<DWORD>(p.number));
            break;
        case vqSysAttrType_Double:
            hr = bag->SetDoubleProperty(p.tag, p.real);
            break;
        case vqSysAttrType_GUID:
            hr = bag->SetGuidProperty(p.tag, GuidOf(static_cast<uint32_t>(p.number)));
            break;
        case vqSysAttrType_String:
            // The temporary lives until the end of the statement, so the string is valid during
            // the call. Passing text.c_str() directly would not do, since ScriptedBag checks the
            // length prefix.
            hr = bag->SetStringProperty(p.tag, CzrBStr(p.text.c_str()));
            break;
        case vqSysAttrType_Timestamp: {
            // Timestamps are set through IvqSysPropertyBag2, which ScriptedBag refuses in
            // QueryInterface. A Timestamp for such a bag therefore has to be written to its
            // `inner` bag.
            ComPtr<IvqSysPropertyBag2> bag2;
            bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
            const vqSysAttrTimestampUTC t = {{0, static_cast<DWORD>(p.number), 0, 0}};
            if (bag2 != nullptr) hr = bag2->SetTimestampPropertyUTC(p.tag, &t);
            break;
        }
    }
    // A fatal assertion needs a void function and leaves only this call. The list overload still
    // goes on to the next property, and so does the test that called it.
    ASSERT_EQ(hr, S_OK) << p;
}

inline void Write(IvqSysPropertyBag* bag, const Props& props) {
    for (const Prop& p : props) Write(bag, p);
}

// The bag is returned even when a write failed; the failure is already recorded in the running
// test.
inline ComPtr<IvqSysPropertyBag4> NewBag(const Props& props = {}) {
    ComPtr<IvqSysPropertyBag4> bag;
    bag.Attach(CvqDynamicPropertyBag::Create());
    Write(bag, props);
    return bag;
}

// Every property of a bag, by tag.
inline std::map<vqSysAttributeTagID, Prop> Read(IvqSysPropertyBag* bag) {
    std::map<vqSysAttributeTagID, Prop> out;
    ComPtr<IvqSysEnumPropertyTag> tags;
    // Not fatal: if the enumeration fails, `tags` stays null, the loop is skipped and the result
    // is an empty map next to the recorded failure.
    EXPECT_TRUE(SUCCEEDED(bag->EnumProperties(&tags)));
    vqSysAttributeTagID tag = 0;
    // Asks for one tag at a time, which is why the fetched count may be null. Any result but S_OK
    // ends the loop, as an enumerator returns S_FALSE once it runs out.
    while (tags != nullptr && tags->Next(1, &tag, nullptr) == S_OK) {
        Prop p;
        p.tag = tag;
        EXPECT_EQ(bag->GetPropertyType(tag, &p.type), S_OK);
        // The getters' results are not checked. For a tag in ScriptedBag::failGets the local keeps
        // its preset value, so a number reads as 0 and a string as "(null)".
        switch (p.type) {
            case vqSysAttrType_Boolean: {
                BOOL v = 0;
                bag->GetBooleanProperty(tag, &v);
                p.number = v;
                break;
            }
            case vqSysAttrType_Integer: {
                LONG v = 0;
                bag->GetIntegerProperty(tag, &v);
                p.number = v;
                break;
            }
            case vqSysAttrType_UnsignedInteger: {
                DWORD v = 0;
                bag->GetUnsignedIntegerProperty(tag, &v);
                p.number = v;
                break;
            }
            case vqSysAttrType_Double:
                bag->GetDoubleProperty(tag, &p.real);
                break;
            case vqSysAttrType_GUID: {
                GUID g{};
                bag->GetGuidProperty(tag, &g);
                // Only Data1 survives, so GUIDs that differ elsewhere read alike. This matches
                // what Guid() puts into a Prop, with 0 for the null GUID.
                p.number = g == GUID{} ? 0 : g.Data1;
                break;
            }
            case vqSysAttrType_String: {
                CzrBStr s;
                bag->GetStringProperty(tag, &s);
                // The marker keeps a null string apart from an empty one, which would read as "".
                p.text = s.get() != nullptr ? s.get() : u"(null)";
                break;
            }
            case vqSysAttrType_Timestamp: {
                ComPtr<IvqSysPropertyBag2> bag2;
                bag2.Attach(ComQueryInterface<IvqSysPropertyBag2>(IID_IvqSysPropertyBag2, bag));
                vqSysAttrTimestampUTC t{};
                if (bag2 != nullptr) bag2->GetTimestampPropertyUTC(tag, &t);
                p.number = t.Words[1];
                break;
            }
        }
        out[tag] = p;
    }
    return out;
}

// The properties of `after` that `before` lacks; fails the test when `after` lost or changed
// a property of `before`.
inline Props Added(const std::map<vqSysAttributeTagID, Prop>& before,
                   const std::map<vqSysAttributeTagID, Prop>& after) {
    // Failures are added without stopping, so one run reports every lost or changed property.
    for (const auto& [tag, p] : before) {
        auto it = after.find(tag);
        if (it == after.end()) {
            ADD_FAILURE() << "lost " << p;
        } else if (!(it->second == p)) {
            ADD_FAILURE() << "changed " << p << " into " << it->second;
        }
    }
    Props added;
    // The map yields tags in ascending order, the same order Expected produces, so the two lists
    // can be compared directly. With tags {1} before and {1, 2} after, the result holds just tag
    // 2.
    for (const auto& [tag, p] : after) {
        if (before.count(tag) == 0) added.push_back(p);
    }
    return added;
}

// `expected` in tag order, without the tags `bag` holds already: the defaults a validation
// may write into that bag.
inline Props Expected(const Props& bag, const Props& expected) {
    std::set<vqSysAttributeTagID> held;
    for (const Prop& p : bag) held.insert(p.tag);
    std::map<vqSysAttributeTagID, Prop> out;
    for (const Prop& p : expected) {
        // When a tag is listed twice, the later entry wins. With B(1, 0) in the bag and I(3, 7),
        // B(1, 1), I(2, 5), I(3, 8) expected, the result is I(2, 5), I(3, 8).
        if (held.count(p.tag) == 0) out[p.tag] = p;
    }
    Props list;
    for (const auto& entry : out) list.push_back(entry.second);
    return list;
}

// The tests' bag of another implementation, as validation meets it: IvqSysPropertyBag only,
// calls made to fail answering E_ACCESSDENIED, texts accepted only as length-prefixed strings.
using ScriptedBag = bagfixtures::ForeignBag;

inline ComPtr<IvqSysPropertyBag> CreateScripted(ScriptedBag** self) {
    ComPtr<IvqSysPropertyBag4> bag = ScriptedBag::Create(1);
    *self = ScriptedBag::Of(bag.Get());
    (*self)->failure = E_ACCESSDENIED;
    (*self)->lengthPrefixedOnly = true;
    (*self)->storesCalendar = false;
    ComPtr<IvqSysPropertyBag> holder(bag.Get());
    return holder;
}

}  // namespace validation

#endif  // ZR_TESTS_FRAMEWORK_VALIDATIONFIXTURES_H
