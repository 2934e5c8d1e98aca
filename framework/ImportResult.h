// The outcome of a configuration import for one source item: where the item went (or could
// go), how it was imported and with which result. The import creates one per source item,
// fills it through the setters below while it decides and applies the import, and hands all
// of them to the client, who reads them through IvqSysImportResult.
//
// No lock: the setters run only on the importing thread before the object is handed out;
// afterwards it is only read.
#ifndef ZR_FRAMEWORK_IMPORTRESULT_H
#define ZR_FRAMEWORK_IMPORTRESULT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "com/ZRComObject.h"
#include "kel/StringBase.h"
#include "vqSysFramework.h"

namespace zr {
namespace framework {

// Hashing and equality of wide strings ignoring case, as their ordering compares them.
struct NoCaseHash {
    size_t operator()(const zr::kel::WideString& s) const noexcept { return (*this)(s.c_str(), s.length()); }
    // The same hash of a text given by its units.
    size_t operator()(const char16_t* s, size_t length) const noexcept {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < length; ++i) h = (h ^ zr::kel::FoldCase(s[i])) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};
// Texts taken from one another are most often equal unit for unit: that is tried first.
struct NoCaseEqual {
    bool operator()(const zr::kel::WideString& a, const zr::kel::WideString& b) const noexcept {
        if (a.length() != b.length()) return false;
        if (std::memcmp(a.c_str(), b.c_str(), a.length() * sizeof(char16_t)) == 0) return true;
        return a.compareNoCase(b) == 0;
    }
    // A text given by its units against a string.
    bool operator()(const char16_t* a, size_t length, const zr::kel::WideString& b) const noexcept {
        if (length != b.length()) return false;
        if (length == 0 || std::memcmp(a, b.c_str(), length * sizeof(char16_t)) == 0) return true;
        return zr::kel::CompareNoCase(a, length, b.c_str(), b.length()) == 0;
    }
};

// A list of item URIs read as texts, each held through a shared pointer: a text that many
// lists name (every identical item can name every item of its kind) is one heap block, the
// lists sharing it. Its texts never change, so the lists may travel to other threads.
class SharedUriList {
public:
    using Text = std::shared_ptr<const zr::kel::WideString>;

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = zr::kel::WideString;
        using difference_type = std::ptrdiff_t;
        using pointer = const zr::kel::WideString*;
        using reference = const zr::kel::WideString&;

        const_iterator() = default;
        explicit const_iterator(std::deque<Text>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++at_;
            return old;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --at_;
            return old;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        std::deque<Text>::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = zr::kel::WideString;

    SharedUriList() = default;
    SharedUriList(std::initializer_list<zr::kel::WideString> texts) {
        for (const zr::kel::WideString& t : texts) push_back(t);
    }

    // A text of its own (one heap block), or a shared one.
    void push_back(const zr::kel::WideString& text) {
        texts_.push_back(std::make_shared<const zr::kel::WideString>(text));
    }
    void push_back(Text text) { texts_.push_back(std::move(text)); }
    void pop_back() { texts_.pop_back(); }
    void clear() noexcept { texts_.clear(); }
    // Exchanges two entries of the list.
    void SwapEntries(size_t a, size_t b) noexcept { texts_[a].swap(texts_[b]); }
    // Keeps the first n entries (n at most the size).
    void Truncate(size_t n) { texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(n), texts_.end()); }
    void swap(SharedUriList& other) noexcept { texts_.swap(other.texts_); }

    size_t size() const { return texts_.size(); }
    bool empty() const { return texts_.empty(); }
    const zr::kel::WideString& front() const { return *texts_.front(); }
    const zr::kel::WideString& back() const { return *texts_.back(); }
    const zr::kel::WideString& operator[](size_t i) const { return *texts_[i]; }
    const_iterator begin() const { return const_iterator(texts_.begin()); }
    const_iterator end() const { return const_iterator(texts_.end()); }

private:
    std::deque<Text> texts_;
};

}  // namespace framework
}  // namespace zr

class ImportResult : public virtual CZRComObjectRootEx<CZRComMultiThreadModelNoCS>,
                     public IvqSysImportResult {
public:
    // The possible destinations in insertion order. Appending neither copies nor moves the
    // texts already held, which the hash table beside the list points at; a text the import
    // found in its index of destinations is shared with the other results naming it.
    using UriList = zr::framework::SharedUriList;

    ZR_BEGIN_COM_MAP(ImportResult)
    ZR_COM_INTERFACE_ENTRY(IvqSysImportResult)
    ZR_END_COM_MAP()

    // A new object with one reference: item mode 3, result S_FALSE, everything else empty.
    // Failures thrown as a long.
    static CZRComObject<ImportResult>* Create();

    // IvqSysImportResult. The texts are new length-prefixed copies (an empty field gives an
    // empty string); the possible destinations come in an enumerator of their own copy, or
    // null with S_FALSE when there are none.
    HRESULT GetSourceItemURI(OLECHAR** uri) override;
    HRESULT GetDestinationItemURI(OLECHAR** uri) override;
    HRESULT GetPossibleDestinationItemURIs(IvqSysEnumStringList** uris) override;
    HRESULT GetPossibleCreateNewModes(DWORD* modes) override;
    HRESULT GetDetailedResult(OLECHAR** text) override;
    // Either output may be null, not both.
    HRESULT GetResult(vqSysImportItemMode* mode, LONG* result) override;

    // The framework's side. Each replaces its field with a copy.
    void SetSourceItemURI(const zr::kel::WideString& uri) { source_ = uri; }
    void SetDestinationItemURI(const zr::kel::WideString& uri) { destination_ = uri; }
    void SetDetailedResult(const zr::kel::WideString& text) { detail_ = text; }
    void SetPossibleDestinationItemURIs(const UriList& uris);
    // The same, taking the list over, with the zr::framework::NoCaseHash of each URI in list
    // order when the caller knows them (else empty).
    void TakePossibleDestinationItemURIs(UriList&& uris, std::vector<size_t>&& hashes = {});
    // Appends the URI unless the list holds it already (compared ignoring case).
    void AddPossibleDestinationItemURI(const zr::kel::WideString& uri);
    // The same with the URI's zr::framework::NoCaseHash, known to the caller.
    void AddPossibleDestinationItemURI(const zr::kel::WideString& uri, size_t hash);
    // The same with a shared text.
    void AddPossibleDestinationItemURI(const UriList::Text& uri, size_t hash);
    // Whether the possible destinations hold the URI (compared ignoring case).
    bool HoldsPossibleDestination(const zr::kel::WideString& uri) const;
    bool HoldsPossibleDestination(const zr::kel::WideString& uri, size_t hash) const;
    void AddPossibleCreateNewMode(uint32_t bits) { createNewModes_ |= bits; }
    void SetResultCode(HRESULT hr) { result_ = hr; }
    void SetItemMode(vqSysImportItemMode mode) { mode_ = mode; }

    // Read in place by the import itself (no copies).
    const zr::kel::WideString& SourceItemUri() const { return source_; }
    const zr::kel::WideString& DestinationItemUri() const { return destination_; }
    const UriList& PossibleDestinationItemUris() const { return possible_; }
    // The zr::framework::NoCaseHash of each possible destination, in list order.
    const std::vector<size_t>& PossibleDestinationHashes() const { return hashes_; }
    uint32_t PossibleCreateNewModes() const { return createNewModes_; }
    HRESULT ResultCode() const { return result_; }
    vqSysImportItemMode ItemMode() const { return mode_; }

protected:
    ImportResult() = default;
    virtual ~ImportResult() = default;

private:
    static HRESULT CopyStringOut(const zr::kel::WideString& field, OLECHAR** out);

    zr::kel::WideString source_;
    zr::kel::WideString destination_;
    zr::kel::WideString detail_;
    UriList possible_;
    std::vector<size_t> hashes_;  // of possible_, in its order
    // Beside a long list: its entries by hash in an open table (a power of two of slots, at
    // most half of them used), so that a candidate is found without a walk of the list
    // (identical items can have every item of their kind as a candidate). Built when the list
    // grows past k_Indexed entries.
    static constexpr size_t k_Indexed = 8;
    struct Slot {
        size_t hash;
        const zr::kel::WideString* uri;  // null: free
    };
    std::vector<Slot> index_;
    void Index(const zr::kel::WideString& uri, size_t hash);
    void Reindex();
    uint32_t createNewModes_ = 0;
    HRESULT result_ = S_FALSE;
    vqSysImportItemMode mode_ = vqSysImportItemMode_DoNotImport;
};

#endif  // ZR_FRAMEWORK_IMPORTRESULT_H
