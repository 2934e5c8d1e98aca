// The expert-side and notification interfaces: every method in its virtual slot, and
// interfaces that are pure tables (no data, no destructor).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "vqSysExpert.h"

namespace {

// The slot of a virtual method, read from its member pointer: under the Itanium C++ ABI that
// g++ uses here, the pointer to a virtual member holds 1 + the byte offset of its slot in the
// virtual table, and an adjustment of 0 along a chain of single inheritance.
template <class C, class R, class... A>
long SlotOf(R (C::*method)(A...)) {
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(method) == sizeof(Representation), "member pointer layout");
    Representation rep;
    std::memcpy(&rep, &method, sizeof rep);
    if ((rep.ptr & 1u) == 0 || rep.adj != 0) return -1;
    return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

struct SlotCase {
    const char* method;
    long slot;
    long expected;
};

#define ZR_SLOT(Interface, Method, expected) \
    { #Interface "::" #Method, SlotOf(&Interface::Method), expected }

TEST(ExpertInterfaces, EveryMethodInItsSlot) {
    const SlotCase cases[] = {
        ZR_SLOT(IvqSysExpert, QueryInterface, 0),
        ZR_SLOT(IvqSysExpert, Release, 2),
        ZR_SLOT(IvqSysExpert, GetProductID, 3),
        ZR_SLOT(IvqSysExpert, GetProgrammaticName, 6),
        ZR_SLOT(IvqSysExpert, Initialize, 7),
        ZR_SLOT(IvqSysExpert, Finalize, 8),
        ZR_SLOT(IvqSysExpert, SearchForItemsAndProperties, 9),
        ZR_SLOT(IvqSysExpert, SearchForItemNames, 10),
        ZR_SLOT(IvqSysExpert, GetPropertiesOfItem, 11),
        ZR_SLOT(IvqSysExpert, PopulateOrRefreshProperties, 12),
        ZR_SLOT(IvqSysExpert2, SetPreferredLocale, 13),
        ZR_SLOT(IvqSysExpert2, RenameAlias, 14),
        ZR_SLOT(IvqSysExpert2, ValidatePropertyChanges, 15),
        ZR_SLOT(IvqSysExpert2, PersistPropertyChanges, 16),
        ZR_SLOT(IvqSysExpert3, GetDelayedTags, 17),
        ZR_SLOT(IvqSysExpert3, Initialize, 7),
        ZR_SLOT(IvqSysExpertFirmware, BeginFirmwareChange, 3),
        ZR_SLOT(IvqSysExpertFirmware, UpdateFirmwareImageAsync, 4),
        ZR_SLOT(IvqSysExpertFirmware, UpdateFirmwareVersionAsync, 5),
        ZR_SLOT(IvqSysExpertFirmware, EraseFirmwareAsync, 6),
        ZR_SLOT(IvqSysExpertFirmware, CheckFirmwareStatus, 7),
        ZR_SLOT(IvqSysExpertFirmware2, BeginFirmwareChange2, 8),
        ZR_SLOT(IvqSysExpertDiagnostic, PerformDeviceReset, 3),
        ZR_SLOT(IvqSysExpertDiagnostic, DiagnosticSelfTest, 4),
        ZR_SLOT(IvqSysExpertDiagnostic, DiagnosticSelfCalibrate, 5),
        ZR_SLOT(IvqSysExpertDiagnostic2, PerformDeviceReset2, 6),
        ZR_SLOT(IvqSysExpertCreateDelete, ValidateCreateNewProperties, 3),
        ZR_SLOT(IvqSysExpertCreateDelete, CreateNewItem, 4),
        ZR_SLOT(IvqSysExpertCreateDelete, DeleteItem, 5),
        ZR_SLOT(IvqSysExpertImportExport, GetImportableTags, 3),
        ZR_SLOT(IvqSysExpertImportExport, GetMatchingItems, 4),
        ZR_SLOT(IvqSysExpertImportExport, PersistPropertyChanges2, 5),
        ZR_SLOT(IvqSysExpertPlugPlay, SetNotificationHandler, 3),
        ZR_SLOT(IvqSysFrameworkNotificationHandler, NotifyEvent, 3),
        ZR_SLOT(IvqSysNotificationHandler, NotifyOstraEvent, 3),
        ZR_SLOT(IvqSysBinaryImage, Release, 2),
    };
    for (const SlotCase& c : cases) EXPECT_EQ(c.slot, c.expected) << c.method;
}

#undef ZR_SLOT

// Each numbered version extends the one before.
static_assert(std::is_base_of<IvqSysExpertInfo, IvqSysExpert>::value, "");
static_assert(std::is_base_of<IvqSysExpert, IvqSysExpert2>::value, "");
static_assert(std::is_base_of<IvqSysExpert2, IvqSysExpert3>::value, "");
static_assert(std::is_base_of<IvqSysExpertFirmware, IvqSysExpertFirmware2>::value, "");
static_assert(std::is_base_of<IvqSysExpertDiagnostic, IvqSysExpertDiagnostic2>::value, "");

// A pure table: one virtual-table pointer, abstract, no virtual destructor.
template <class I>
constexpr bool IsPureTable() {
    return sizeof(I) == sizeof(void*) && std::is_abstract<I>::value &&
           !std::has_virtual_destructor<I>::value && std::is_base_of<IUnknown, I>::value;
}
static_assert(IsPureTable<IvqSysExpert3>(), "");
static_assert(IsPureTable<IvqSysExpertFirmware2>(), "");
static_assert(IsPureTable<IvqSysExpertDiagnostic2>(), "");
static_assert(IsPureTable<IvqSysExpertCreateDelete>(), "");
static_assert(IsPureTable<IvqSysExpertImportExport>(), "");
static_assert(IsPureTable<IvqSysExpertPlugPlay>(), "");
static_assert(IsPureTable<IvqSysFrameworkNotificationHandler>(), "");
static_assert(IsPureTable<IvqSysNotificationHandler>(), "");
static_assert(IsPureTable<IvqSysBinaryImage>(), "");

// Enumerations that cross the interface are signed 32-bit.
static_assert(std::is_same<std::underlying_type_t<vqSysLocale>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<vqSysNotifyEventType>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<vqSysDeleteValidationMode>, int32_t>::value, "");
static_assert(std::is_same<std::underlying_type_t<vqSysFirmwareUpdateStatus>, int32_t>::value, "");
static_assert(std::is_same<ExpertFactoryFunc, HRESULT (*)(IvqSysExpert**)>::value, "");

}  // namespace
