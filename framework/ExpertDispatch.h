// What the operations that ask several experts in turn share: the walk of the experts named
// in a split item URI (each asked for the optional interface the operation needs, about its
// own item name), and the handling of the texts the experts hand back.
//
// Objects the experts hand back (optional interfaces, tag enumerators) are expert code as the
// experts' methods are: they are held through the containing holder, so that a throwing last
// Release is reported and swallowed, and called through the containing helpers, so that an
// exception from them counts as the expert's answer E_UNEXPECTED.
//
// Ownership of texts. No expert is ever handed the caller's own output: each writes into an
// output of its own (ExpertText), which the framework frees unless it passes that text on.
// The caller's output is a CallerText: cleared when the operation starts, it holds the one
// text the caller is to receive (the text of the expert whose answer stands, or a text the
// framework made, such as joined texts) and writes it through the caller's output when the
// operation ends, by a return or by a throw. So a later expert never overwrites an earlier
// one's text, and every text is either handed to the caller or freed exactly once.
#ifndef ZR_FRAMEWORK_EXPERTDISPATCH_H
#define ZR_FRAMEWORK_EXPERTDISPATCH_H

#include <utility>
#include <vector>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "framework/ExpertManagerAccess.h"
#include "kel/StringBase.h"
#include "trace/ContainedRelease.h"
#include "vqSysEnumerators.h"
#include "vqSysExpert.h"
#include "vqSysTypes.h"

namespace zr {
namespace framework {

// An answer by which an expert declines a request about one item: E_NOTIMPL (it does not do
// this) or vqSysErr_ItemNotFound (the item is not its). Every other answer, success or
// failure, handles the request.
inline bool IsNonHandling(HRESULT answer) noexcept {
    return answer == E_NOTIMPL || answer == vqSysErr_ItemNotFound;
}

// The optional interface I of an expert, with one reference that the holder gives back as
// expert code; null when the expert does not offer it, and when its QueryInterface throws (the
// exception reported), so that the expert takes no part through that interface.
template <class I>
zr::trace::ContainedPtr<I> OfferedInterface(PluginData* record, REFIID iid) {
    zr::trace::ContainedPtr<I> offered;
    offered.Attach(zr::trace::QueryContained<I>(ExpertOf(record), iid));
    return offered;
}

// A tag enumerator an expert hands back through an output of its own (validated, delayed or
// importable tags), held as expert code.
class ExpertTagList {
public:
    using TagList = std::vector<vqSysAttributeTagID>;

    // The output to hand the expert; must still be empty.
    IvqSysEnumPropertyTag** Output() noexcept { return &tags_; }
    bool Given() const noexcept { return tags_.Get() != nullptr; }

    // Appends the tags the enumerator yields (none when none was given), read one at a time
    // until Next answers anything but S_OK, and gives back the expert's `answer`. When Next
    // throws, none of its tags are kept and the answer is E_UNEXPECTED, as if the expert's own
    // method had thrown.
    HRESULT Read(HRESULT answer, TagList& into) {
        if (!Given()) return answer;
        const TagList::size_type before = into.size();
        for (;;) {
            vqSysAttributeTagID tag = 0;
            bool threw = true;
            const HRESULT next = zr::trace::CallContained([&] {
                const HRESULT hr = tags_->Next(1, &tag, nullptr);
                threw = false;
                return hr;
            });
            if (threw) {
                into.resize(before);
                return E_UNEXPECTED;
            }
            if (next != S_OK) return answer;
            into.push_back(tag);
        }
    }

private:
    zr::trace::ContainedPtr<IvqSysEnumPropertyTag> tags_;
};

// One named expert as a walk hands it to an operation.
struct NamedExpert {
    PluginData* record;
    const WCHAR* itemName;     // the expert's own name of the item
    zr::kel::size_type index;  // its position among the named experts
};

// The experts named in a split item URI, in the order of the names, each with its item name
// (item name i belongs to expert i). The lookup throws what ExpertManager::GetExpertsByName
// throws (vqSysErr_InvalidItemUri, vqSysErr_ExpertNotFound); two lists of different lengths
// throw vqSysErr_InvalidItemUri. The item names are read where they stand: the list must
// outlive the object.
class NamedExperts {
public:
    using NameList = ExpertManager::NameList;
    using size_type = zr::kel::size_type;

    NamedExperts(const NameList& experts, const NameList& items)
        : records_(ExpertManager::GetExpertsByName(experts)), items_(items) {
        if (records_.size() != items_.size()) ThrowIfFailed(vqSysErr_InvalidItemUri);
    }

    size_type size() const { return records_.size(); }
    NamedExpert operator[](size_type i) const { return NamedExpert{records_[i], items_[i].c_str(), i}; }

private:
    ExpertManager::RecordList records_;
    const NameList& items_;
};

// What a visit of a walk tells the walk.
enum class Walk { Next, Stop };

// Visits the named experts from position `first` on, in order: each is asked for interface I
// and visited as visit(expert, interface), the interface null when the expert does not offer
// it (whether that counts as an answer is the operation's rule) and released after the visit.
// The walk ends at the first visit that answers Walk::Stop; the result is that expert's
// position, or size() when the walk ran through.
template <class I, class Visit>
NamedExperts::size_type ForEachNamedExpert(const NamedExperts& experts, REFIID iid, Visit&& visit,
                                           NamedExperts::size_type first = 0) {
    for (NamedExperts::size_type i = first; i < experts.size(); ++i) {
        const NamedExpert expert = experts[i];
        const zr::trace::ContainedPtr<I> offered = OfferedInterface<I>(expert.record, iid);
        if (visit(expert, offered.Get()) == Walk::Stop) return i;
    }
    return experts.size();
}

// A text one expert hands back through an output of its own: null until written; freed when
// it goes out of scope unless it was passed on.
using ExpertText = CzrBStr;

// The caller's text output (a detailed result, a request token) while an operation runs. See
// the note at the top.
class CallerText {
public:
    // Clears the caller's output (when given) at once: what it held on entry is not the
    // framework's to read or free.
    explicit CallerText(OLECHAR** out) noexcept : out_(out) {
        if (out_ != nullptr) *out_ = nullptr;
    }
    // Hands the held text to the caller, or frees it when the caller gave no output.
    ~CallerText() {
        if (out_ != nullptr) *out_ = held_.Detach();
    }
    CallerText(const CallerText&) = delete;
    CallerText& operator=(const CallerText&) = delete;

    bool Wanted() const { return out_ != nullptr; }
    // The output to hand an expert: its own text's, or null when the caller wants no text
    // (so that the expert sees what it would have seen with the caller's output).
    OLECHAR** ExpertOutput(ExpertText& own) const { return out_ != nullptr ? &own : nullptr; }

    // The expert whose answer now stands: its text (none included) replaces the one held,
    // which is freed.
    void Replace(ExpertText& text) { held_ = std::move(text); }
    // A text the expert gave replaces the one held; an expert that gave none leaves it.
    void ReplaceIfGiven(ExpertText& text) {
        if (text.get() != nullptr) held_ = std::move(text);
    }
    // A new copy of a text the framework made replaces the one held; memory exhaustion is
    // thrown as E_OUTOFMEMORY.
    void Set(const zr::kel::WideString& text) {
        if (out_ == nullptr) return;
        CzrBStr copy(ZRSysAllocStringLen(text.c_str(), text.length()), true);
        if (copy.get() == nullptr) ThrowIfFailed(E_OUTOFMEMORY);
        held_ = std::move(copy);
    }
    // The caller receives null.
    void Clear() { held_.Empty(); }

private:
    OLECHAR** out_;
    CzrBStr held_;
};

// The texts of several experts joined into one, "\n\n" standing between two of them.
class JoinedText {
public:
    // The general rule: a text with at least one character is appended, after "\n\n" when the
    // joined text is not empty; an expert without a text adds nothing.
    void AppendNonEmpty(const OLECHAR* text) {
        const ULONG n = ZRSysStringLen(text);
        if (n == 0) return;
        if (!text_.empty()) text_.append(u"\n\n", 2);
        text_.append(text, n);
    }
    // Every expert counts: "\n\n" is appended whenever the joined text is not empty, then the
    // text (nothing for none), so an expert without a text still adds a separator.
    void AppendWithSeparator(const OLECHAR* text) {
        if (!text_.empty()) text_.append(u"\n\n", 2);
        text_.append(text, ZRSysStringLen(text));
    }
    void Clear() { text_.erase(); }
    bool Empty() const { return text_.empty(); }
    const zr::kel::WideString& Text() const { return text_; }

private:
    zr::kel::WideString text_;
};

}  // namespace framework
}  // namespace zr

#endif  // ZR_FRAMEWORK_EXPERTDISPATCH_H
