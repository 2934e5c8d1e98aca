// An in-process expert for the tests of the local implementation: one object offering every
// expert interface, whose methods all answer `result`, write fixed values into the outputs they
// are given, remember the outputs they received, and throw when asked to.
#ifndef ZR_TESTS_FRAMEWORK_FAKEEXPERT_H
#define ZR_TESTS_FRAMEWORK_FAKEEXPERT_H

#include <stdexcept>
#include <string>

#include "vqSysExpert.h"
#include "vqSysString.h"

namespace zr {
namespace testsupport {

// Lets a test see what calling code does with an expert's results, outputs and exceptions. Calls
// to the expert interfaces run through Enter, which records the call, throws if told to and fills
// the text output, while Set, Give, Tags and Marker supply the other outputs. A test sets the
// public fields, makes a call and then reads back what was recorded. Inputs are ignored, and a
// failing `result` does not stop the outputs from being written. The reference counts are
// constants, so the object lives exactly as long as the test that owns it.
class FakeExpert : public IvqSysExpert3,
                   public IvqSysExpertFirmware2,
                   public IvqSysExpertDiagnostic2,
                   public IvqSysExpertCreateDelete,
                   public IvqSysExpertImportExport {
public:
    // Int and Long are separate cases because a C++ handler does not convert arithmetic types:
    // catch (long) lets a thrown int pass.
    enum class Throw { Nothing, Int, Long, StdException };

    // What every method does.
    HRESULT result = S_OK;
    // Stays in force for later calls too; no method sets it back to Nothing.
    Throw throws = Throw::Nothing;
    // Written into the outputs (a new string per text output).
    const char16_t* text = u"done";
    // Shared by the BOOL outputs: the alias conflict, the required restart and the deleted
    // dependent items.
    BOOL flag = TRUE;
    LONG percent = 50;
    DWORD modes = 5;
    vqSysFirmwareUpdateStatus state = vqSysFirmwareUpdateStatus(3);
    // Handed out (one new reference) through bag outputs, and its address through the
    // enumerator outputs.
    IvqSysPropertyBag* bag = nullptr;

    // The last call: the method's name and its text outputs, in the expert's own order.
    std::string method;
    // The address of the caller's pointer, not the string behind it, so a test can tell whether
    // its own output was passed on or another one put in its place. Null after a method that has
    // no text output.
    OLECHAR** firstText = nullptr;
    // Only Tags sets this, so after a method without a tag output it still holds the address from
    // an earlier call.
    IvqSysEnumPropertyTag** tagsOut = nullptr;

    // A recognisable enumerator value for the enumerator outputs (never called).
    template <class I>
    I* Marker() {
        // The result is an address to compare, not an object: calling through it, even AddRef or
        // Release, is undefined behaviour. Code under test may therefore only pass it along.
        return reinterpret_cast<I*>(&marker_);
    }

    // IUnknown: never asked for anything by the traced calls.
    HRESULT QueryInterface(REFIID, void** out) override {
        // Clears the output before refusing, as COM requires of a failed query.
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers: unbalanced AddRef and Release calls neither destroy the object nor show up
    // here, so this fake cannot be used to check reference counting on the expert itself.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // IvqSysExpertInfo
    HRESULT GetProductID(GUID*) override { return Enter("GetProductID"); }
    HRESULT GetProductDisplayName(OLECHAR** name) override { return Enter("GetProductDisplayName", name); }
    HRESULT GetProductVersion(OLECHAR** version) override { return Enter("GetProductVersion", version); }
    HRESULT GetProgrammaticName(OLECHAR** name) override { return Enter("GetProgrammaticName", name); }

    // IvqSysExpert
    HRESULT Initialize() override { return Enter("Initialize"); }
    HRESULT Finalize() override { return Enter("Finalize"); }
    HRESULT SearchForItemsAndProperties(IvqSysPropertyBagCollection*) override {
        return Enter("SearchForItemsAndProperties");
    }
    HRESULT SearchForItemNames(IvqSysEnumStringList** results) override {
        // Enter comes first here, so a throwing call leaves *results as the caller had it. A
        // failing `result` still gets the marker.
        const HRESULT hr = Enter("SearchForItemNames");
        if (results != nullptr) *results = Marker<IvqSysEnumStringList>();
        return hr;
    }
    HRESULT GetPropertiesOfItem(const WCHAR*, IvqSysPropertyBag** out) override {
        const HRESULT hr = Enter("GetPropertiesOfItem");
        // Reached only if Enter did not throw, so a throwing call adds no reference to the bag.
        Give(out);
        return hr;
    }
    HRESULT PopulateOrRefreshProperties(const WCHAR*, DWORD, const vqSysAttributeTagID*, BOOL,
                                        IvqSysPropertyBag** out) override {
        const HRESULT hr = Enter("PopulateOrRefreshProperties");
        Give(out);
        return hr;
    }

    // IvqSysExpert2
    HRESULT SetPreferredLocale(vqSysLocale) override { return Enter("SetPreferredLocale"); }
    HRESULT RenameAlias(const WCHAR*, const WCHAR*, vqSysRenameValidationMode, BOOL* conflictExisted,
                        OLECHAR** conflictChangedName) override {
        // The flag is written before Enter may throw. After an exception the caller's BOOL has
        // therefore changed while its text pointer has not, which shows whether the caller passes
        // on outputs of a call that failed midway.
        Set(conflictExisted, flag);
        return Enter("RenameAlias", conflictChangedName);
    }
    HRESULT ValidatePropertyChanges(const WCHAR*, IvqSysPropertyBag2*, IvqSysEnumPropertyTag** validatedTags,
                                    OLECHAR** detailedResult) override {
        Tags(validatedTags);
        return Enter("ValidatePropertyChanges", detailedResult);
    }
    HRESULT PersistPropertyChanges(const WCHAR*, IvqSysPropertyBag2*, BOOL* requiresRestart) override {
        Set(requiresRestart, flag);
        return Enter("PersistPropertyChanges");
    }

    // IvqSysExpert3
    HRESULT GetDelayedTags(const WCHAR*, IvqSysEnumPropertyTag** delayedTags) override {
        Tags(delayedTags);
        return Enter("GetDelayedTags");
    }

    // IvqSysExpertFirmware
    HRESULT BeginFirmwareChange(const WCHAR*, BOOL, DWORD, OLECHAR** requestTokenID) override {
        return Enter("BeginFirmwareChange", requestTokenID);
    }
    HRESULT UpdateFirmwareImageAsync(const WCHAR*, const WCHAR*, BOOL, const WCHAR*,
                                     IvqSysBinaryImage*) override {
        return Enter("UpdateFirmwareImageAsync");
    }
    HRESULT UpdateFirmwareVersionAsync(const WCHAR*, const WCHAR*, BOOL, const WCHAR*) override {
        return Enter("UpdateFirmwareVersionAsync");
    }
    HRESULT EraseFirmwareAsync(const WCHAR*, const WCHAR*) override { return Enter("EraseFirmwareAsync"); }
    HRESULT CheckFirmwareStatus(const WCHAR*, vqSysFirmwareUpdateStatus* stateOut, LONG* percentComplete,
                                OLECHAR** detailedResult) override {
        // Both values are in the caller's variables before Enter runs: with the defaults and a
        // throw, percentComplete is already 50 but detailedResult is untouched.
        Set(stateOut, state);
        Set(percentComplete, percent);
        return Enter("CheckFirmwareStatus", detailedResult);
    }

    // IvqSysExpertFirmware2
    HRESULT BeginFirmwareChange2(const WCHAR*, BOOL, vqSysFirmwareOperation, const WCHAR*, DWORD,
                                 IvqSysBinaryImage*, OLECHAR** requestTokenID) override {
        return Enter("BeginFirmwareChange2", requestTokenID);
    }

    // IvqSysExpertDiagnostic
    HRESULT PerformDeviceReset(const WCHAR*, DWORD) override { return Enter("PerformDeviceReset"); }
    HRESULT DiagnosticSelfTest(const WCHAR*, vqSysSelfTestMode, OLECHAR** detailedResult) override {
        return Enter("DiagnosticSelfTest", detailedResult);
    }
    HRESULT DiagnosticSelfCalibrate(const WCHAR*, OLECHAR** detailedResult) override {
        return Enter("DiagnosticSelfCalibrate", detailedResult);
    }

    // IvqSysExpertDiagnostic2
    HRESULT PerformDeviceReset2(const WCHAR*, vqSysItemResetMode, BOOL* dependentItemsDeleted,
                                OLECHAR** detailedResult) override {
        Set(dependentItemsDeleted, flag);
        return Enter("PerformDeviceReset2", detailedResult);
    }

    // IvqSysExpertCreateDelete
    HRESULT ValidateCreateNewProperties(IvqSysPropertyBag*, IvqSysEnumPropertyTag** validatedTags,
                                        OLECHAR** detailedResult) override {
        Tags(validatedTags);
        return Enter("ValidateCreateNewProperties", detailedResult);
    }
    HRESULT CreateNewItem(IvqSysPropertyBag*, OLECHAR** detailedResult,
                          IvqSysPropertyBag** resultsBag) override {
        // Unlike in GetPropertiesOfItem, the reference is handed out before Enter may throw, so a
        // throwing call has already raised the bag's count by one.
        Give(resultsBag);
        return Enter("CreateNewItem", detailedResult);
    }
    HRESULT DeleteItem(const WCHAR*, vqSysDeleteValidationMode, BOOL* dependentItemsDeleted,
                       OLECHAR** detailedResult) override {
        Set(dependentItemsDeleted, flag);
        return Enter("DeleteItem", detailedResult);
    }

    // IvqSysExpertImportExport
    HRESULT GetImportableTags(const WCHAR*, IvqSysEnumPropertyTag** importableTags) override {
        Tags(importableTags);
        return Enter("GetImportableTags");
    }
    HRESULT GetMatchingItems(IvqSysPropertyBag2*, OLECHAR** bestMatchItem,
                             IvqSysEnumStringList** possibleMatchItems,
                             DWORD* supportedCreateNewModes) override {
        // The marker is not reference counted, so nothing has to be released for it.
        if (possibleMatchItems != nullptr) *possibleMatchItems = Marker<IvqSysEnumStringList>();
        Set(supportedCreateNewModes, modes);
        return Enter("GetMatchingItems", bestMatchItem);
    }
    HRESULT PersistPropertyChanges2(const WCHAR*, IvqSysPropertyBag2*, BOOL* requiresRestart,
                                    OLECHAR** detailedResult) override {
        Set(requiresRestart, flag);
        return Enter("PersistPropertyChanges2", detailedResult);
    }

private:
    // Records the call, throws when asked, writes the text output.
    HRESULT Enter(const char* name, OLECHAR** textOut = nullptr) {
        // Recorded before the switch, so a test can still see which method was reached when the
        // call ends in an exception.
        method = name;
        firstText = textOut;
        switch (throws) {
            case Throw::Nothing:
                break;
            case Throw::Int:
                throw 7;
            case Throw::Long:
                // The cast fixes the thrown type as long, whatever integer type E_FAIL has.
                throw static_cast<long>(E_FAIL);
            case Throw::StdException:
                throw std::runtime_error("expert failure");
        }
        // Allocated anew for each call and owned by the caller, who must free it, also when
        // `result` is a failure. No string is allocated on the throwing paths above, so none can
        // leak there.
        if (textOut != nullptr) *textOut = ZRSysAllocString(text);
        return result;
    }
    template <class T>
    static void Set(T* out, T value) {
        // T is deduced from both arguments, so the field and the output must have exactly the same
        // type; a LONG field for a DWORD output does not compile.
        if (out != nullptr) *out = value;
    }
    // Follows the COM rule for outputs: the reference added here belongs to the caller. The fake
    // holds none of its own, so the test must keep `bag` alive while calls are made. Without a bag
    // the output becomes null.
    void Give(IvqSysPropertyBag** out) {
        if (out == nullptr) return;
        *out = bag;
        if (bag != nullptr) bag->AddRef();
    }
    void Tags(IvqSysEnumPropertyTag** out) {
        // Recorded before the null check, so a caller that passed null for the tags is visible as
        // a null tagsOut.
        tagsOut = out;
        if (out != nullptr) *out = Marker<IvqSysEnumPropertyTag>();
    }

    // Only its address is used, as the marker; the value is never read.
    int marker_ = 0;
};

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_FRAMEWORK_FAKEEXPERT_H
