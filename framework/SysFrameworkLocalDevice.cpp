// The operations on one item's device: firmware changes and their status, self-test,
// self-calibration, reset and deletion, and the preferred locale of every expert. Each asks
// the experts named in the item URI in turn, through their optional interfaces, about their
// own item names; the operations differ in the rule that decides, from the answers, which
// expert took the request and what the caller gets back. Each rule is one small type below.
//
// Texts and tokens: every expert writes into an output of its own; the caller receives the
// text (or token) of the expert whose answer stands, and CheckFirmwareStatus the joined
// texts; every other text is freed (see framework/ExpertDispatch.h).
//
// The experts' optional interfaces are expert code: each is held, and given back after its
// call, through the containing holder, so that a Release that throws costs nothing.
#include <vector>

#include "com/CzrBStr.h"
#include "framework/ExpertDispatch.h"
#include "framework/SysFrameworkLocal.h"
#include "property/CvqUriManager.h"
#include "trace/ContainedRelease.h"

using Halden::CzrSystemUrl;
using zr::framework::CallerText;
using zr::framework::ExpertText;
using zr::framework::ForEachNamedExpert;
using zr::framework::IsNonHandling;
using zr::framework::JoinedText;
using zr::framework::NamedExpert;
using zr::framework::NamedExperts;
using zr::framework::OfferedInterface;
using zr::framework::Walk;
using zr::trace::ContainedPtr;

namespace {

void CheckRange(int32_t value, int32_t low, int32_t high) {
    if (value < low || value > high) ThrowIfFailed(vqSysErr_InvalidMode);
}

// First taker (firmware image, version and erase, self-test, self-calibration): the result
// starts as vqSysErr_ItemNotFound and every answer replaces it; the first handling answer
// ends the walk. So the result is the first handling answer, else the last expert's
// non-handling answer. An expert without the interface answers E_NOTIMPL.
struct FirstTaker {
    HRESULT result = vqSysErr_ItemNotFound;

    Walk Take(HRESULT answer) {
        result = answer;
        return IsNonHandling(answer) ? Walk::Next : Walk::Stop;
    }
};

// A first-taker operation through interface I: `call`(expert, interface, own text output)
// asks one expert. The caller receives the text of the last expert asked, whose answer is
// the result.
template <class I, class Call>
HRESULT DispatchToFirstTaker(const NamedExperts& experts, REFIID iid, CallerText& caller, Call call) {
    FirstTaker rule;
    ForEachNamedExpert<I>(experts, iid, [&](const NamedExpert& expert, I* offered) {
        ExpertText text;
        const HRESULT answer =
            offered != nullptr ? call(expert, offered, caller.ExpertOutput(text)) : E_NOTIMPL;
        caller.Replace(text);
        return rule.Take(answer);
    });
    return rule.result;
}

// Deletion, the first taker with propagation: an expert without the interface is passed over;
// any answer but E_NOTIMPL (vqSysErr_ItemNotFound included) makes its expert the deciding one.
// The result starts as vqSysErr_ItemNotFound and is the deciding answer, or E_NOTIMPL when
// every expert with the interface answered so.
struct DeletionDecider {
    HRESULT result = vqSysErr_ItemNotFound;

    Walk Take(HRESULT answer) {
        result = answer;
        return answer == E_NOTIMPL ? Walk::Next : Walk::Stop;
    }
};

// Reset, ask all and keep the first handling answer: a non-handling answer is the result while
// no expert has handled the request; the first handling answer becomes the result, a failure
// ending the walk and a success letting the others be asked with their answers ignored. The
// result starts as vqSysErr_ItemNotFound; an expert without either interface answers
// E_NOTIMPL.
struct FirstHandlingAnswer {
    HRESULT result = vqSysErr_ItemNotFound;
    bool handled = false;

    // Whether the answer to come will be the result (its expert's text the caller's).
    bool NextStands() const { return !handled; }
    Walk Take(HRESULT answer) {
        if (handled) return Walk::Next;
        result = answer;
        if (IsNonHandling(answer)) return Walk::Next;
        handled = true;
        return FAILED(answer) ? Walk::Stop : Walk::Next;
    }
};

// Firmware status, ask all and merge: the result starts as vqSysErr_ItemNotFound, which only
// a non-handling answer replaces; a handling answer replaces the result unless the result is
// a success and the answer a failure (so the last success stands, else the last failure).
// The merged state starts at 1 (nothing reported) with percentage -1; a handling expert's
// state and percentage replace it while it is 1, or while it is 2 when the expert reports
// neither 1 nor 2. Only handling experts' texts are joined.
struct FirmwareStatusMerge {
    HRESULT result = vqSysErr_ItemNotFound;
    vqSysFirmwareUpdateStatus state = static_cast<vqSysFirmwareUpdateStatus>(1);
    LONG percent = -1;

    // Whether the expert's answer handles the request (and so its state and text count).
    bool Take(HRESULT answer, vqSysFirmwareUpdateStatus expertState, LONG expertPercent) {
        if (IsNonHandling(answer)) {
            if (result == vqSysErr_ItemNotFound) result = answer;
            return false;
        }
        if (!(SUCCEEDED(result) && FAILED(answer))) result = answer;
        if (state == 1 || (state == 2 && expertState != 1 && expertState != 2)) {
            state = expertState;
            percent = expertPercent;
        }
        return true;
    }
};

// Beginning a firmware change, two passes: the first S_OK takes the request and ends the
// operation. The result starts as E_NOTIMPL; a non-handling answer replaces it only while it is
// E_NOTIMPL; the first handling answer other than S_OK (a failure or S_FALSE) replaces it, and
// in the first pass keeps its expert out of the second.
struct FirmwareChangeTaker {
    HRESULT result = E_NOTIMPL;
    bool refused = false;  // a handling answer other than S_OK has been seen

    // Walk::Stop when this expert takes the request; `handled` tells whether it answered
    // something other than a non-handling answer.
    Walk Take(HRESULT answer, bool& handled) {
        handled = !IsNonHandling(answer);
        if (!handled) {
            if (result == E_NOTIMPL) result = answer;
            return Walk::Next;
        }
        if (answer == S_OK) {
            result = S_OK;
            return Walk::Stop;
        }
        if (!refused) {
            result = answer;
            refused = true;
        }
        return Walk::Next;
    }
};

// The preferred locale, a broadcast: the result starts as E_NOTIMPL; S_OK replaces it, any
// other answer only while it is E_NOTIMPL. So S_OK when any expert answered S_OK, else the
// first answer other than E_NOTIMPL, else E_NOTIMPL.
struct LocaleBroadcast {
    HRESULT result = E_NOTIMPL;

    void Take(HRESULT answer) {
        if (answer == S_OK || result == E_NOTIMPL) result = answer;
    }
};

}  // namespace

// --- first taker ---

HRESULT SysFrameworkLocal::DiagnosticSelfTest(const CzrSystemUrl&, const NameList& experts,
                                              const NameList& items, vqSysSelfTestMode mode,
                                              OLECHAR** detailedResult) {
    CallerText caller(detailedResult);
    CheckRange(mode, 0, 2);
    const NamedExperts named(experts, items);
    return DispatchToFirstTaker<IvqSysExpertDiagnostic>(
        named, IID_IvqSysExpertDiagnostic, caller,
        [&](const NamedExpert& e, IvqSysExpertDiagnostic* diagnostic, OLECHAR** text) {
            return DiagnosticSelfTest(e.record, diagnostic, e.itemName, mode, text);
        });
}

HRESULT SysFrameworkLocal::DiagnosticSelfCalibrate(const CzrSystemUrl&, const NameList& experts,
                                                   const NameList& items, OLECHAR** detailedResult) {
    CallerText caller(detailedResult);
    const NamedExperts named(experts, items);
    return DispatchToFirstTaker<IvqSysExpertDiagnostic>(
        named, IID_IvqSysExpertDiagnostic, caller,
        [&](const NamedExpert& e, IvqSysExpertDiagnostic* diagnostic, OLECHAR** text) {
            return DiagnosticSelfCalibrate(e.record, diagnostic, e.itemName, text);
        });
}

HRESULT SysFrameworkLocal::UpdateFirmwareImageAsync(const CzrSystemUrl&, const NameList& experts,
                                                    const NameList& items, const OLECHAR* requestTokenID,
                                                    BOOL alwaysOverwrite, const OLECHAR* imageName,
                                                    IvqSysBinaryImage* imageContent) {
    const NamedExperts named(experts, items);
    CallerText noText(nullptr);
    return DispatchToFirstTaker<IvqSysExpertFirmware>(
        named, IID_IvqSysExpertFirmware, noText,
        [&](const NamedExpert& e, IvqSysExpertFirmware* firmware, OLECHAR**) {
            return UpdateFirmwareImageAsync(e.record, firmware, e.itemName, requestTokenID, alwaysOverwrite,
                                            imageName, imageContent);
        });
}

HRESULT SysFrameworkLocal::UpdateFirmwareVersionAsync(const CzrSystemUrl&, const NameList& experts,
                                                      const NameList& items, const OLECHAR* requestTokenID,
                                                      BOOL alwaysOverwrite, const OLECHAR* firmwareVersion) {
    const NamedExperts named(experts, items);
    CallerText noText(nullptr);
    return DispatchToFirstTaker<IvqSysExpertFirmware>(
        named, IID_IvqSysExpertFirmware, noText,
        [&](const NamedExpert& e, IvqSysExpertFirmware* firmware, OLECHAR**) {
            return UpdateFirmwareVersionAsync(e.record, firmware, e.itemName, requestTokenID, alwaysOverwrite,
                                              firmwareVersion);
        });
}

HRESULT SysFrameworkLocal::EraseFirmwareAsync(const CzrSystemUrl&, const NameList& experts,
                                              const NameList& items, const OLECHAR* requestTokenID) {
    const NamedExperts named(experts, items);
    CallerText noText(nullptr);
    return DispatchToFirstTaker<IvqSysExpertFirmware>(
        named, IID_IvqSysExpertFirmware, noText,
        [&](const NamedExpert& e, IvqSysExpertFirmware* firmware, OLECHAR**) {
            return EraseFirmwareAsync(e.record, firmware, e.itemName, requestTokenID);
        });
}

// --- deletion ---

// The deciding expert gets the caller's mode and the caller's wish for a text. When the
// deletion is not only validated (mode -1) and succeeded, every later named expert that
// offers the interface is told too, with mode 0 given as 2 and without a text output, and its
// answer ignored. One dependent-items flag serves every expert; the caller's is set when the
// flag comes back set from the deciding or a later expert.
HRESULT SysFrameworkLocal::DeleteItem(const CzrSystemUrl&, const NameList& experts, const NameList& items,
                                      vqSysDeleteValidationMode mode, BOOL* dependentItemsDeleted,
                                      OLECHAR** detailedResult) {
    ClearPassedOnOutput(dependentItemsDeleted);
    CallerText caller(detailedResult);
    CheckRange(mode, -1, 2);
    const NamedExperts named(experts, items);

    DeletionDecider rule;
    BOOL dependents = FALSE;
    const NamedExperts::size_type deciding = ForEachNamedExpert<IvqSysExpertCreateDelete>(
        named, IID_IvqSysExpertCreateDelete, [&](const NamedExpert& e, IvqSysExpertCreateDelete* expert) {
            if (expert == nullptr) return Walk::Next;  // passed over
            ExpertText text;
            const HRESULT answer =
                DeleteItem(e.record, expert, e.itemName, mode, &dependents, caller.ExpertOutput(text));
            caller.Replace(text);
            return rule.Take(answer);
        });
    if (mode == -1 || FAILED(rule.result) || deciding == named.size()) return rule.result;

    auto noteDependents = [&] {
        if (dependents && dependentItemsDeleted != nullptr) *dependentItemsDeleted = TRUE;
    };
    noteDependents();
    const vqSysDeleteValidationMode later = mode == 0 ? static_cast<vqSysDeleteValidationMode>(2) : mode;
    ForEachNamedExpert<IvqSysExpertCreateDelete>(
        named, IID_IvqSysExpertCreateDelete,
        [&](const NamedExpert& e, IvqSysExpertCreateDelete* expert) {
            if (expert == nullptr) return Walk::Next;
            DeleteItem(e.record, expert, e.itemName, later, &dependents, nullptr);
            noteDependents();
            return Walk::Next;
        },
        deciding + 1);
    return rule.result;
}

// --- reset ---

// Through IvqSysExpertDiagnostic2 when offered (with a flag of its own per expert and the
// caller's wish for a text), else through IvqSysExpertDiagnostic. The caller's
// dependent-items flag is set by any handling expert whose flag came back set; the caller's
// text is the one of the expert whose answer is the result.
HRESULT SysFrameworkLocal::PerformDeviceReset(const CzrSystemUrl&, const NameList& experts,
                                              const NameList& items, vqSysItemResetMode mode,
                                              BOOL* dependentItemsDeleted, OLECHAR** detailedResult) {
    ClearPassedOnOutput(dependentItemsDeleted);
    CallerText caller(detailedResult);
    CheckRange(mode, 0, 1);
    const NamedExperts named(experts, items);

    FirstHandlingAnswer rule;
    ForEachNamedExpert<IvqSysExpertDiagnostic2>(
        named, IID_IvqSysExpertDiagnostic2, [&](const NamedExpert& e, IvqSysExpertDiagnostic2* expert2) {
            BOOL dependents = FALSE;
            ExpertText text;
            HRESULT answer = E_NOTIMPL;
            if (expert2 != nullptr) {
                answer = PerformDeviceReset2(e.record, expert2, e.itemName, mode, &dependents,
                                             caller.ExpertOutput(text));
            } else if (const ContainedPtr<IvqSysExpertDiagnostic> expert =
                           OfferedInterface<IvqSysExpertDiagnostic>(e.record, IID_IvqSysExpertDiagnostic)) {
                answer = PerformDeviceReset(e.record, expert.Get(), e.itemName, static_cast<DWORD>(mode));
            }
            if (!IsNonHandling(answer) && dependents && dependentItemsDeleted != nullptr)
                *dependentItemsDeleted = TRUE;
            if (rule.NextStands()) caller.Replace(text);
            return rule.Take(answer);
        });
    return rule.result;
}

// --- firmware status ---

// Every named expert is asked with a state, percentage and text of its own; the caller gets
// the merged state and percentage and the texts of the handling experts joined, "\n\n"
// appended before each expert's text whenever the joined text is not empty (an expert without
// a text still adds the separator). The joined text reaches the caller as a new string, empty
// rather than null when nothing was joined.
HRESULT SysFrameworkLocal::CheckFirmwareStatus(const CzrSystemUrl&, const NameList& experts,
                                               const NameList& items, vqSysFirmwareUpdateStatus* state,
                                               LONG* percentComplete, OLECHAR** detailedResult) {
    CallerText caller(detailedResult);
    const NamedExperts named(experts, items);

    FirmwareStatusMerge rule;
    JoinedText joined;
    ForEachNamedExpert<IvqSysExpertFirmware>(
        named, IID_IvqSysExpertFirmware, [&](const NamedExpert& e, IvqSysExpertFirmware* firmware) {
            vqSysFirmwareUpdateStatus expertState = static_cast<vqSysFirmwareUpdateStatus>(1);
            LONG expertPercent = -1;
            ExpertText text;  // freed after use, whatever the answer
            const HRESULT answer =
                firmware != nullptr
                    ? CheckFirmwareStatus(e.record, firmware, e.itemName, &expertState, &expertPercent, &text)
                    : E_NOTIMPL;
            if (rule.Take(answer, expertState, expertPercent)) joined.AppendWithSeparator(text.get());
            return Walk::Next;
        });
    if (state != nullptr) *state = rule.state;
    if (percentComplete != nullptr) *percentComplete = rule.percent;
    caller.Set(joined.Text());
    return rule.result;
}

// --- beginning a firmware change ---

// Pass 1 asks the experts that offer IvqSysExpertFirmware2; pass 2 asks, through
// IvqSysExpertFirmware, every expert that gave no handling answer in pass 1. The old interface
// has no operation, extension or image header, so pass 2 passes none of them, whatever the
// operation. The expert that takes the request hands its token to the caller, and the item URI
// names the item through that expert alone; every other expert's token is freed.
HRESULT SysFrameworkLocal::BeginFirmwareChange(const CzrSystemUrl& url, const NameList& experts,
                                               const NameList& items, BOOL stopTasksAutomatically,
                                               vqSysFirmwareOperation operation,
                                               const OLECHAR* imageFileExtension,
                                               DWORD imageTotalLengthInBytes, IvqSysBinaryImage* imageHeader,
                                               OLECHAR** itemUri, OLECHAR** requestTokenID) {
    ClearPassedOnOutput(itemUri);
    CallerText token(requestTokenID);
    CheckRange(operation, 0, 3);
    const NamedExperts named(experts, items);

    FirmwareChangeTaker rule;
    std::vector<bool> refusedInPass1(named.size(), false);
    // Hands the taking expert's token and item URI to the caller.
    auto take = [&](const NamedExpert& e, ExpertText& expertToken) {
        token.Replace(expertToken);
        if (itemUri == nullptr) return;
        zr::kel::WideString uri;
        rule.result = CvqUriManager::BuildUri(url, zr::framework::ProgrammaticNameOf(e.record),
                                              zr::kel::WideString(e.itemName), uri);
        if (FAILED(rule.result)) return;
        *itemUri = ZRSysAllocStringLen(uri.c_str(), uri.length());
        if (*itemUri == nullptr) rule.result = E_OUTOFMEMORY;
    };

    const NamedExperts::size_type taker1 = ForEachNamedExpert<IvqSysExpertFirmware2>(
        named, IID_IvqSysExpertFirmware2, [&](const NamedExpert& e, IvqSysExpertFirmware2* firmware2) {
            ExpertText expertToken;
            const HRESULT answer =
                firmware2 != nullptr
                    ? BeginFirmwareChange2(e.record, firmware2, e.itemName, stopTasksAutomatically, operation,
                                           imageFileExtension, imageTotalLengthInBytes, imageHeader,
                                           token.ExpertOutput(expertToken))
                    : E_NOTIMPL;
            bool handled = false;
            if (rule.Take(answer, handled) == Walk::Stop) {
                take(e, expertToken);
                return Walk::Stop;
            }
            refusedInPass1[e.index] = handled;
            return Walk::Next;
        });
    if (taker1 != named.size()) return rule.result;

    ForEachNamedExpert<IvqSysExpertFirmware>(
        named, IID_IvqSysExpertFirmware, [&](const NamedExpert& e, IvqSysExpertFirmware* firmware) {
            if (refusedInPass1[e.index]) return Walk::Next;
            ExpertText expertToken;
            const HRESULT answer =
                firmware != nullptr
                    ? BeginFirmwareChange(e.record, firmware, e.itemName, stopTasksAutomatically,
                                          imageTotalLengthInBytes, token.ExpertOutput(expertToken))
                    : E_NOTIMPL;
            bool handled = false;
            if (rule.Take(answer, handled) == Walk::Stop) {
                take(e, expertToken);
                return Walk::Stop;
            }
            return Walk::Next;
        });
    return rule.result;
}

// --- preferred locale ---

// Every expert of the process, not only those this framework object selected: each record of
// the expert list that holds an expert offering IvqSysExpert2, in list order. Locale 0 stands
// for the system default.
HRESULT SysFrameworkLocal::SetPreferredLocale(vqSysLocale locale) {
    if (locale == vqSysLocale_SystemDefault) locale = ExpertManager::GetDefaultLocale();
    LocaleBroadcast rule;
    for (const ExpertManager::PluginPtr& record : ExpertManager::GetExpertList()) {
        ContainedPtr<IvqSysExpert2> expert2;
        expert2.Attach(zr::trace::QueryContained<IvqSysExpert2>(record->Expert(), IID_IvqSysExpert2));
        if (!expert2) continue;
        rule.Take(SetPreferredLocale(record.get(), expert2.Get(), locale));
    }
    return rule.result;
}
