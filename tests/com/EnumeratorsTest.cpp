// Next, Skip, Reset and Clone of the concrete enumerators.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "com/CvqSysEnumSTL.h"

namespace {

using zr::kel::WideString;

// The list goes to Create for good; nothing here deletes it, and callers only release the
// enumerator.
IvqSysEnumStringList* Names(std::initializer_list<const char16_t*> names) {
    auto* list = new std::list<WideString>();
    for (const char16_t* n : names) list->push_back(WideString(n));
    return CvqSysEnumItemNamesSTL::Create(list);
}

// The creator hands the enumerator its tags ascending (unsigned) and once each.
IvqSysEnumPropertyTag* Tags(std::initializer_list<vqSysAttributeTagID> tags) {
    // The set sorts and drops repeats before its range fills the container: {3, 1, 2} becomes 1,
    // 2, 3.
    const std::set<vqSysAttributeTagID> ordered(tags);
    return CvqSysEnumPropertyTagsSTL::Create(new zr::com::TagElementPolicy::Container(ordered.begin(), ordered.end()));
}

// Copies the text and frees the string, so a string delivered by Next must pass through here
// exactly once. Null becomes the text "(null)", which keeps it apart from an empty string.
std::u16string Take(OLECHAR* s) {
    std::u16string r = s != nullptr ? std::u16string(s) : u"(null)";
    ZRSysFreeString(s);
    return r;
}

TEST(Enumerators, NextDeliversWhatIsLeft) {
    IvqSysEnumStringList* e = Names({u"a", u"b", u"c"});
    OLECHAR* out[3] = {};
    ULONG fetched = 9;
    ASSERT_EQ(e->Next(1, out, nullptr), S_OK);  // a null fetched count is accepted for one element
    EXPECT_EQ(Take(out[0]), u"a");
    EXPECT_EQ(e->Next(2, out, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
    // The two rejected calls did not move the position. After "a" the list still holds "b" and
    // "c", so asking for 3 delivers 2 and reports S_FALSE.
    EXPECT_EQ(e->Next(3, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(Take(out[0]), u"b");
    EXPECT_EQ(Take(out[1]), u"c");
    EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // At the end a request for zero elements is still fully met, hence S_OK, while the request for
    // one just before gave S_FALSE.
    EXPECT_EQ(e->Next(0, out, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(1, out, &fetched), S_OK);
    EXPECT_EQ(Take(out[0]), u"a");
    EXPECT_EQ(e->Release(), 0u);
}

TEST(Enumerators, Skip) {
    IvqSysEnumPropertyTag* e = Tags({3, 1, 2});
    EXPECT_EQ(e->Skip(0), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);  // exactly the two left
    vqSysAttributeTagID t = 0;
    ULONG fetched = 1;
    EXPECT_EQ(e->Next(1, &t, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    e->Reset();
    // Skipping 4 of 3 elements reports S_FALSE but still moves to the end, as the empty Next that
    // follows shows.
    EXPECT_EQ(e->Skip(4), S_FALSE);
    EXPECT_EQ(e->Next(1, &t, &fetched), S_FALSE);
    e->Release();
}

TEST(Enumerators, TagsAscendUnsigned) {
    // Read as signed numbers, 0x80000001 would be negative and come first; unsigned order puts it
    // last.
    IvqSysEnumPropertyTag* e = Tags({0x80000001u, 0x01006000u, 0x01000000u});
    vqSysAttributeTagID t[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(4, t, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(t[0], 0x01000000u);
    EXPECT_EQ(t[1], 0x01006000u);
    EXPECT_EQ(t[2], 0x80000001u);
    e->Release();
}

TEST(Enumerators, ClonesAreIndependentAndStartAtTheFirstElement) {
    IvqSysEnumStringList* e = Names({u"x", u"y"});
    OLECHAR* s = nullptr;
    // Moves the original past "x", so a clone that took over the position would start at "y".
    e->Next(1, &s, nullptr);
    Take(s);
    IvqSysEnumStringList* c = nullptr;
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
    ASSERT_EQ(e->Clone(&c), S_OK);
    // A count of 0 means the original is gone before the clone is read, so the clone cannot depend
    // on the original's list.
    EXPECT_EQ(e->Release(), 0u);  // the clone keeps its own copy
    ASSERT_EQ(c->Next(1, &s, nullptr), S_OK);
    EXPECT_EQ(Take(s), u"x");
    ASSERT_EQ(c->Next(1, &s, nullptr), S_OK);
    EXPECT_EQ(Take(s), u"y");
    c->Release();

    IvqSysEnumPropertyTag* t = Tags({7, 8});
    IvqSysEnumPropertyTag* tc = nullptr;
    // Leaves the original at its end; the clone must still begin with 7.
    t->Skip(2);
    ASSERT_EQ(t->Clone(&tc), S_OK);
    t->Release();
    vqSysAttributeTagID v = 0;
    ASSERT_EQ(tc->Next(1, &v, nullptr), S_OK);
    EXPECT_EQ(v, 7u);
    tc->Release();
}

// A fake interface element that counts its references.
struct Counted : IvqSysEnumPropertyTag {
    // Starts at 1 for the variable itself, so the count returns to 1 once all other holders have
    // let go.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Only counts and never deletes, so the object can live on the stack and be inspected after
    // the last holder is gone.
    ULONG Release() override { return --refs; }
    HRESULT Next(ULONG, vqSysAttributeTagID*, ULONG*) override { return E_NOTIMPL; }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IvqSysEnumPropertyTag**) override { return E_NOTIMPL; }
};

constexpr IID IID_ITestEnum = {0x0BADF00Du, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
// Has the four enumerator methods in the shape the template implements: Next hands out element
// pointers, and Clone hands out the interface itself.
struct ITestEnum : IUnknown {
    virtual HRESULT Next(ULONG, IvqSysEnumPropertyTag**, ULONG*) = 0;
    virtual HRESULT Skip(ULONG) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(ITestEnum**) = 0;
};
using CTestInterfaceEnum = CvqSysEnumInterfacesSTL<ITestEnum, &IID_ITestEnum, IvqSysEnumPropertyTag>;

TEST(Enumerators, InterfaceElementsCarryReferences) {
    Counted a, b;
    // The list must hold one reference for each pointer in it, because the enumerator gives them
    // back when it goes away. With the variable's own reference, each count is 2.
    auto* list = new std::list<IvqSysEnumPropertyTag*>{ComAddRef<IvqSysEnumPropertyTag>(&a),
                                                        ComAddRef<IvqSysEnumPropertyTag>(&b)};
    ITestEnum* e = CTestInterfaceEnum::Create(list);
    EXPECT_EQ(a.refs, 2u);
    ITestEnum* c = nullptr;
    ASSERT_EQ(e->Clone(&c), S_OK);
    // The clone's container takes its own reference to each element: 2 becomes 3.
    EXPECT_EQ(a.refs, 3u);
    IvqSysEnumPropertyTag* out[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(c->Next(2, out, &fetched), S_OK);
    EXPECT_EQ(out[0], &a);
    // Next adds a reference for the caller, 3 to 4, which the caller has to release.
    EXPECT_EQ(a.refs, 4u);
    out[0]->Release();
    out[1]->Release();
    // After the two output releases the count is 3; each enumerator then gives back its
    // container's reference, 3 to 2 to 1.
    e->Release();
    c->Release();
    EXPECT_EQ(a.refs, 1u);
    EXPECT_EQ(b.refs, 1u);
}

// A policy whose copy fails at the third element: the call delivers nothing and the next
// call starts where the failed one did.
struct FailingPolicy : zr::com::TagElementPolicy {
    // Shared by all copies made through this policy and not set back between calls, so exactly one
    // copy fails: the third.
    static int copies;
    static HRESULT copy(vqSysAttributeTagID* dest, const vqSysAttributeTagID* src) {
        // The first Next copies elements 1 and 2 as copies 1 and 2 and fails on copy 3. The
        // repeated call makes copies 4 to 7, which succeed.
        if (++copies == 3) return E_OUTOFMEMORY;
        *dest = *src;
        return S_OK;
    }
};
int FailingPolicy::copies = 0;

// The base does all the work and gets this class as its first argument; FailingPolicy replaces the
// usual element copy while the container type stays the same.
class CFailingEnum : public CZRComEnumOwning<CFailingEnum, IvqSysEnumPropertyTag, &IID_IvqSysEnumPropertyTag,
                                             vqSysAttributeTagID, FailingPolicy,
                                             zr::com::TagElementPolicy::Container> {};

TEST(Enumerators, FailedCopyRewindsTheCall) {
    IvqSysEnumPropertyTag* e = CFailingEnum::Create(new zr::com::TagElementPolicy::Container{1, 2, 3, 4});
    vqSysAttributeTagID t[4] = {};
    // A start value other than 0 shows that the failing call itself writes the 0.
    ULONG fetched = 7;
    EXPECT_EQ(e->Next(4, t, &fetched), E_OUTOFMEMORY);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Next(4, t, &fetched), S_OK);
    ASSERT_EQ(fetched, 4u);
    EXPECT_EQ(t[0], 1u);
    EXPECT_EQ(t[3], 4u);
    e->Release();
}

}  // namespace
