// Reference counting, interface maps and interface-pointer holders.
#include <gtest/gtest.h>

#include <utility>

#include "com/ZRComObject.h"

namespace {

constexpr IID IID_ITestA = {0x11111111u, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from IID_ITestA only in its last byte, 9 instead of 8, so a lookup that compared less
// than the whole identifier would mix up the two.
constexpr IID IID_ITestA2 = {0x11111111u, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr IID IID_ITestB = {0x44444444u, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

struct ITestA : IUnknown {
    virtual int A() = 0;
};
// Extends ITestA, so a single pointer can serve callers of either interface.
struct ITestA2 : ITestA {
    virtual int A2() = 0;
};
struct ITestB : IUnknown {
    virtual int B() = 0;
};

// The constructor raises g_live and the destructor lowers it, so 0 at the end of a test means no
// object leaked. g_destroyed only rises and so reveals a second destruction.
int g_live = 0;
int g_destroyed = 0;
class CTwoFaces;

// ITestA2 and ITestB each bring their own IUnknown base, so one object has two IUnknown addresses.
// Both count in the one m_dwRef of the root, and the map below decides which address a query
// returns.
class CTwoFaces : public virtual CZRComObjectRoot, public ITestA2, public ITestB {
public:
    CTwoFaces() { ++g_live; }
    ~CTwoFaces() {
        --g_live;
        ++g_destroyed;
        // The count reads 1 while the object is torn down, so a reference taken and given
        // back then cannot start a second destruction.
        countDuringDestruction = m_dwRef;
    }
    int A() override { return 1; }
    int A2() override { return 2; }
    int B() override { return 3; }
    // Static, because the tests read it after the object is gone.
    static ULONG countDuringDestruction;

    ZR_BEGIN_COM_MAP(CTwoFaces)
    ZR_COM_INTERFACE_ENTRY(ITestA)
    ZR_COM_INTERFACE_ENTRY(ITestA2)
    ZR_COM_INTERFACE_ENTRY(ITestB)
    ZR_END_COM_MAP()
};

ULONG CTwoFaces::countDuringDestruction = 0;

class CThrowing : public virtual CZRComObjectRoot, public ITestA {
public:
    // Throws a plain int rather than std::bad_alloc; creation has to report E_OUTOFMEMORY all the
    // same.
    CThrowing() { throw 5; }
    int A() override { return 0; }
    ZR_BEGIN_COM_MAP(CThrowing)
    ZR_COM_INTERFACE_ENTRY(ITestA)
    ZR_END_COM_MAP()
};

class ComObject : public ::testing::Test {
protected:
    void SetUp() override { g_live = g_destroyed = 0; }
    void TearDown() override { EXPECT_EQ(g_live, 0) << "leaked component objects"; }
};

TEST_F(ComObject, CreateCountsAndDestroysOnce) {
    CZRComObject<CTwoFaces>* raw = nullptr;
    ASSERT_EQ(CZRComObject<CTwoFaces>::CreateInstance(&raw), S_OK);
    // CreateInstance hands the object out with count 0, so the caller must add the first
    // reference. CreateComObjectOrThrow differs: its result already carries one.
    EXPECT_EQ(raw->m_dwRef, 0u);
    EXPECT_EQ(raw->AddRef(), 1u);
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(static_cast<ITestB*>(raw)->Release(), 1u);  // through a secondary interface
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(CTwoFaces::countDuringDestruction, 1u);
}

TEST_F(ComObject, CreationFailureIsOutOfMemory) {
    // The non-null start value shows that the failed creation writes the null.
    CZRComObject<CThrowing>* raw = reinterpret_cast<CZRComObject<CThrowing>*>(1);
    EXPECT_EQ(CZRComObject<CThrowing>::CreateInstance(&raw), E_OUTOFMEMORY);
    EXPECT_EQ(raw, nullptr);
    try {
        CreateComObjectOrThrow<CThrowing>();
        ADD_FAILURE();
    } catch (long hr) {
        EXPECT_EQ(hr, long(E_OUTOFMEMORY));
    }
}

TEST_F(ComObject, QueryInterfaceFollowsTheMap) {
    CZRComObject<CTwoFaces>* obj = CreateComObjectOrThrow<CTwoFaces>();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(IID_IvqSysPropertyBag, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(obj->QueryInterface(IID_ITestA, nullptr), E_POINTER);

    void *unk = nullptr, *a = nullptr, *a2 = nullptr, *b = nullptr;
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, &unk), S_OK);
    ASSERT_EQ(obj->QueryInterface(IID_ITestA, &a), S_OK);
    // The query starts at the ITestB side and must still reach an interface on the other side of
    // the object.
    ASSERT_EQ(static_cast<ITestB*>(obj)->QueryInterface(IID_ITestA2, &a2), S_OK);
    ASSERT_EQ(obj->QueryInterface(IID_ITestB, &b), S_OK);
    EXPECT_EQ(unk, a);  // IUnknown is the first row
    EXPECT_EQ(a, a2);   // numbered versions share one pointer
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<ITestB*>(b)->B(), 3);
    EXPECT_EQ(static_cast<ITestA2*>(a2)->A2(), 2);

    // The other accepted form of the IUnknown identifier.
    IID alt = IID_IUnknown;
    // Only the first two bytes of Data4 are changed; the map has to accept this form as well and
    // answer with the same pointer.
    alt.Data4[0] = 0;
    alt.Data4[1] = 0xC0;
    void* unk2 = nullptr;
    ASSERT_EQ(static_cast<ITestB*>(obj)->QueryInterface(alt, &unk2), S_OK);
    EXPECT_EQ(unk2, unk);
    IID notUnknown = IID_IUnknown;
    // One different byte at the very end is enough to make the identifier unknown.
    notUnknown.Data4[7] = 0x47;
    EXPECT_EQ(obj->QueryInterface(notUnknown, &out), E_NOINTERFACE);

    // One reference from creation plus one for each of the five successful queries: unk, a, a2, b
    // and unk2. The failed queries added none.
    EXPECT_EQ(obj->m_dwRef, 6u);
    // A void pointer can only be cast back to the type whose address it holds. These four share
    // the ITestA address; b points into the ITestB part and needs its own cast.
    for (void* p : {unk, a, a2, unk2}) static_cast<ITestA*>(p)->Release();
    static_cast<ITestB*>(b)->Release();
    EXPECT_EQ(obj->Release(), 0u);
}

TEST_F(ComObject, ComPtrIdentityAndOwnership) {
    CZRComObject<CTwoFaces>* one = CreateComObjectOrThrow<CTwoFaces>();
    CZRComObject<CTwoFaces>* two = CreateComObjectOrThrow<CTwoFaces>();
    {
        ComPtr<IUnknown> x(static_cast<ITestA*>(one));
        ComPtr<IUnknown> y(static_cast<ITestB*>(one));
        EXPECT_EQ(one->m_dwRef, 3u);
        x = y;  // two interfaces of one object: nothing changes
        // x keeps its ITestA address although y holds the ITestB one: the assignment compares the
        // identity of the objects, not the raw pointers.
        EXPECT_EQ(x.Get(), static_cast<IUnknown*>(static_cast<ITestA*>(one)));
        EXPECT_EQ(one->m_dwRef, 3u);
        ComPtr<IUnknown> z(static_cast<ITestA*>(two));
        x = z;  // different objects: the reference moves
        EXPECT_EQ(one->m_dwRef, 2u);
        EXPECT_EQ(two->m_dwRef, 3u);
        x = x;
        EXPECT_EQ(two->m_dwRef, 3u);
        ComPtr<IUnknown> copy(x);
        EXPECT_EQ(two->m_dwRef, 4u);
        copy.Release();
        EXPECT_EQ(copy.Get(), nullptr);
        // Assigning a raw pointer adds a reference: one goes from 2 back to 3.
        copy = static_cast<ITestB*>(one);
        EXPECT_EQ(one->m_dwRef, 3u);
        ComPtr<IUnknown> moved;
        moved = std::move(copy);  // the reference moves along
        EXPECT_EQ(copy.Get(), nullptr);
        EXPECT_EQ(one->m_dwRef, 3u);
    }
    // At the end of the block y and moved let go of one, and x and z let go of two, so each count
    // falls from 3 to 1.
    EXPECT_EQ(one->m_dwRef, 1u);
    EXPECT_EQ(two->m_dwRef, 1u);
    ITestA* qa = ComQueryInterface<ITestA>(IID_ITestA, static_cast<ITestB*>(one));
    ASSERT_NE(qa, nullptr);
    EXPECT_EQ(ComQueryInterface<ITestA>(IID_IvqSysPropertyBag, qa), nullptr);
    EXPECT_EQ(ComQueryInterface<ITestA>(IID_ITestA, nullptr), nullptr);
    EXPECT_EQ(ComAddRef<ITestA>(nullptr), nullptr);
    qa->Release();
    one->Release();
    two->Release();
}

TEST_F(ComObject, FailuresTravelAsLong) {
    // S_FALSE is a success code; only negative results are thrown.
    EXPECT_NO_THROW(ThrowIfFailed(S_FALSE));
    try {
        ThrowIfFailed(vqSysErr_ItemNotFound);
        ADD_FAILURE();
    } catch (long hr) {
        EXPECT_EQ(hr, long(vqSysErr_ItemNotFound));
        // Where long is wider than 32 bits, the conversion has to keep the sign, or a failure
        // would arrive as a large positive number.
        EXPECT_LT(hr, 0);
    }
    // A thrown long becomes the result unchanged, std::bad_alloc becomes E_OUTOFMEMORY, and
    // another type, such as the int below, becomes E_UNEXPECTED.
    EXPECT_EQ(ZRInterfaceCall([]() -> HRESULT { throw long(E_INVALIDARG); }), E_INVALIDARG);
    EXPECT_EQ(ZRInterfaceCall([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(ZRInterfaceCall([]() -> HRESULT { throw 3; }), E_UNEXPECTED);
}

using ComObjectDeathTest = ComObject;

TEST_F(ComObjectDeathTest, CountingErrorsStopTheProgram) {
    // In this style the child process starts the test program anew instead of continuing from a
    // bare fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the object it leaves behind does not show in the
    // g_live that TearDown checks.
    EXPECT_DEATH(
        {
            CZRComObject<CTwoFaces>* o = nullptr;
            CZRComObject<CTwoFaces>::CreateInstance(&o);
            o->Release();  // count 0: below 1
        },
        "");
    // One more reference would wrap the count to 0 and make an object in use look unreferenced.
    EXPECT_DEATH(
        {
            CZRComObject<CTwoFaces>* o = CreateComObjectOrThrow<CTwoFaces>();
            o->m_dwRef = 0xFFFFFFFFu;
            o->AddRef();
        },
        "");
    // The lock is not recursive: a second Lock by the same thread ends the program instead of
    // waiting forever.
    EXPECT_DEATH(
        {
            zr::com::CZRMutex m;
            m.Lock();
            m.Lock();
        },
        "");
}

}  // namespace
