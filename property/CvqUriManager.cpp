#include "property/CvqUriManager.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "com/CzrBStr.h"
#include "com/ZRComObject.h"
#include "property/BagAccess.h"
#include "property/CvqDynamicPropertyBag.h"
#include "property/DriverSlots.h"
#include "vqSysAttributeTags.h"
#include "vqSysIIDs.h"

using zr::kel::size_type;
using zr::kel::WideString;

WideString CvqUriManager::s_charactersToEncode(u",/%");

namespace {

const char16_t k_HexDigits[] = u"0123456789ABCDEF";

[[noreturn]] void ThrowInvalidItemUri() {
    throw static_cast<long>(vqSysErr_InvalidItemUri);
}

template <class Out>
void AppendEscape(Out& out, char16_t unit) {
    const char16_t escape[3] = {u'%', k_HexDigits[(unit >> 4) & 0xF], k_HexDigits[unit & 0xF]};
    out.append(escape, 3);
}

// Exchanges elements a and b of a string slot array; both must be present.
void ExchangeStrings(IvqSysPropertyBag* bag, vqSysAttributeTagID base, uint32_t a, uint32_t b) {
    CzrBStr first;
    CzrBStr second;
    ThrowIfFailed(bag->GetStringProperty(base + a, &first));
    ThrowIfFailed(bag->GetStringProperty(base + b, &second));
    ThrowIfFailed(bag->SetStringProperty(base + a, second.get()));
    ThrowIfFailed(bag->SetStringProperty(base + b, first.get()));
}

// Exchanges elements a and b of a slot array whose absent elements stand for `absent`; the
// exchange writes both, so it creates an absent element.
template <class T, class S>
void ExchangeOptional(IvqSysPropertyBag* bag, vqSysAttributeTagID base, uint32_t a, uint32_t b, T absent,
                      HRESULT (IvqSysPropertyBag::*get)(vqSysAttributeTagID, T*),
                      HRESULT (IvqSysPropertyBag::*set)(vqSysAttributeTagID, S)) {
    auto read = [&](vqSysAttributeTagID tag) {
        T value = absent;
        const HRESULT hr = (bag->*get)(tag, &value);
        if (hr == vqSysErr_PropertyNotFound) return absent;
        ThrowIfFailed(hr);  // present with another type: nothing is written
        return value;
    };
    const T first = read(base + a);
    const T second = read(base + b);
    ThrowIfFailed((bag->*set)(base + a, second));
    ThrowIfFailed((bag->*set)(base + b, first));
}

void ExchangeSlots(IvqSysPropertyBag* bag, uint32_t a, uint32_t b) {
    ExchangeStrings(bag, vqSysAttrTag_DriverItemId0, a, b);
    ExchangeStrings(bag, vqSysAttrTag_DriverExpertName0, a, b);
    ExchangeStrings(bag, vqSysAttrTag_DriverUserAlias0, a, b);
    ExchangeOptional<GUID, GUID>(bag, vqSysAttrTag_DriverItemGuid0, a, b, GUID{},
                                 &IvqSysPropertyBag::GetGuidProperty, &IvqSysPropertyBag::SetGuidProperty);
    ExchangeOptional<LONG, LONG>(bag, vqSysAttrTag_DriverPrecedence0, a, b, 0,
                                 &IvqSysPropertyBag::GetIntegerProperty,
                                 &IvqSysPropertyBag::SetIntegerProperty);
    ExchangeOptional<DWORD, DWORD>(bag, vqSysAttrTag_DriverVersion0, a, b, 0x00010000u,
                                   &IvqSysPropertyBag::GetUnsignedIntegerProperty,
                                   &IvqSysPropertyBag::SetUnsignedIntegerProperty);
    ExchangeOptional<BOOL, BOOL>(bag, vqSysAttrTag_DriverFlag0, a, b, FALSE,
                                 &IvqSysPropertyBag::GetBooleanProperty,
                                 &IvqSysPropertyBag::SetBooleanProperty);
}

// True when `url` is the default URL, the local system, in every field.
bool IsDefaultUrl(const Halden::CzrSystemUrl& url) {
    static const char16_t k_LocalHost[] = u"localhost";
    constexpr size_type k_HostLength = sizeof k_LocalHost / sizeof k_LocalHost[0] - 1;
    if (url.GetKind() != Halden::CzrSystemUrl::k_KindLocal ||
        url.GetProtocol() != Halden::CzrSystemUrl::k_ProtocolPlain || url.GetPort() != 0 || url.HasScheme()) {
        return false;
    }
    const WideString& host = url.GetHost();
    if (host.length() != k_HostLength) return false;
    for (size_type i = 0; i < k_HostLength; ++i) {
        if (host[i] != k_LocalHost[i]) return false;
    }
    return true;
}

// Sets `url` to the system URL written before the "/" at `split`. The local system's own
// text, which every item URI the framework writes begins with, reads as the default URL
// without a parse, and a URL that already is the default is left as it is.
void SetSystemUrlBefore(Halden::CzrSystemUrl& url, const WideString& text, size_type split) {
    static const char16_t k_LocalText[] = u"//localhost";
    constexpr size_type k_LocalLength = sizeof k_LocalText / sizeof k_LocalText[0] - 1;
    if (split == k_LocalLength) {
        size_type i = 0;
        while (i < k_LocalLength && text[i] == k_LocalText[i]) ++i;
        if (i == k_LocalLength) {
            if (!IsDefaultUrl(url)) url = Halden::CzrSystemUrl();
            return;
        }
    }
    url = Halden::CzrSystemUrl(text.substr(0, split));
}

// The first "//" in the text, or npos.
size_type FindDoubleSlash(const WideString& text) {
    for (size_type i = 0; i + 1 < text.length(); ++i) {
        if (text[i] == u'/' && text[i + 1] == u'/') return i;
    }
    return WideString::npos;
}

// Throws as SplitAndDecode would for text[begin, end), without making the names: an empty
// segment, and a "%" not followed by two hexadecimal digits in its own name (a "," is no
// digit, so a name's end needs no test of its own).
void CheckSegment(const WideString& text, size_type begin, size_type end) {
    if (begin == end) ThrowInvalidItemUri();
    for (size_type i = begin; i < end; ++i) {
        if (text[i] != u'%') continue;
        if (end - i - 1 < 2) ThrowInvalidItemUri();
        CvqUriManager::HexDigitValue(text[i + 1]);
        CvqUriManager::HexDigitValue(text[i + 2]);
        i += 2;
    }
}

// One name as text and length.
struct NameText {
    const char16_t* text;
    size_type length;
};

// Appends an item name encoded (EncodeURI).
template <class Out>
void AppendEncoded(Out& out, const NameText& name) {
    const WideString& special = CvqUriManager::s_charactersToEncode;
    const char16_t* const specialText = special.c_str();
    const size_type specialLength = special.length();
    // A unit above every special one needs no search (letters and digits, as a rule).
    char16_t highest = 0;
    for (size_type j = 0; j < specialLength; ++j) highest = std::max(highest, specialText[j]);
    size_type run = 0;  // units of the name not yet appended
    for (size_type k = 0; k < name.length; ++k) {
        const char16_t unit = name.text[k];
        if (unit > highest) continue;
        size_type j = 0;
        while (j < specialLength && specialText[j] != unit) ++j;
        if (j == specialLength) continue;
        out.append(name.text + run, k - run);
        AppendEscape(out, unit);
        run = k + 1;
    }
    out.append(name.text + run, name.length - run);
}

// Room for n units where the string type allows it.
void Reserve(WideString&, size_t) {}

// The text of an item URI being written into a bag: a work buffer that keeps its room from
// one URI to the next, its units appended without a check of their own.
class UriText {
public:
    void reserve(size_t n) {
        if (n > room_.size()) room_.resize(n);
    }
    void append(const char16_t* units, size_t n) {
        if (size_ + n > room_.size()) room_.resize(std::max(2 * room_.size(), size_ + n));
        std::copy(units, units + n, room_.data() + size_);
        size_ += n;
    }
    void clear() { size_ = 0; }
    // Gives the room back when it exceeds `units`: a long URI's room is not kept for the
    // thread's lifetime.
    void Bound(size_t units) noexcept {
        if (room_.size() <= units) return;
        std::vector<char16_t>().swap(room_);
        size_ = 0;
    }
    void swap(UriText& other) noexcept {
        room_.swap(other.room_);
        std::swap(size_, other.size_);
    }
    const char16_t* data() const { return room_.data(); }
    size_t size() const { return size_; }

private:
    std::vector<char16_t> room_;
    size_t size_ = 0;
};
void Reserve(UriText& text, size_t n) {
    text.reserve(n);
}

// A UriText output is a work buffer whose text is replaced: the new text is built in its room
// (and the buffer is left empty on failure). A WideString output keeps its text on failure.
void ReuseRoom(WideString&, WideString&) {}
void ReuseRoom(UriText& text, UriText& out) {
    text.swap(out);
    text.clear();
}

// Appends the system URL's text for its own protocol and port (ToString). The plain form
// without a port, "//" and the host, is written without making a string.
template <class Out>
void AppendSystemText(Out& out, const Halden::CzrSystemUrl& url) {
    const uint32_t kind = url.GetKind();
    const uint32_t protocol = url.GetProtocol();
    if (kind != Halden::CzrSystemUrl::k_KindInvalid && kind != Halden::CzrSystemUrl::k_KindFile &&
        protocol != Halden::CzrSystemUrl::k_ProtocolHttp && protocol != Halden::CzrSystemUrl::k_ProtocolHttps &&
        url.GetPort() == 0) {
        out.append(u"//", 2);
        out.append(url.GetHost().c_str(), url.GetHost().length());
        return;
    }
    const WideString text = url.ToString(protocol, url.GetPort());
    out.append(text.c_str(), text.length());
}

// The item URI of BuildUri from `experts` and `items` names given by index, written to `out`
// (a string with append(units, count) and swap), which is replaced only on success.
template <class Out, class ExpertAt, class ItemAt>
HRESULT BuildUriFrom(const Halden::CzrSystemUrl& url, size_type expertCount, ExpertAt expertAt,
                     size_type itemCount, ItemAt itemAt, Out& out, size_t expectedLength = 0) {
    if (url.GetKind() == Halden::CzrSystemUrl::k_KindInvalid) return vqSysErr_InvalidItemUri;
    if (url.GetKind() == Halden::CzrSystemUrl::k_KindFile) {
        // The path is followed by "//" and the names: a path holding "//" or ending in "/"
        // would move the end of the system URL when the text is read back.
        const WideString& path = url.GetHost();
        const bool endsInSlash = !path.empty() && path[path.length() - 1] == u'/';
        if (endsInSlash || path.find(WideString(u"//")) != WideString::npos) {
            return vqSysErr_InvalidItemUri;
        }
    }
    // Without a name the expert segment would be empty, which no reader accepts.
    if (expertCount == 0) return vqSysErr_InvalidItemUri;

    Out text;
    ReuseRoom(text, out);
    Reserve(text, expectedLength);
    AppendSystemText(text, url);
    text.append(u"/", 1);
    for (size_type i = 0; i < expertCount; ++i) {
        const NameText name = expertAt(i);
        if (i != 0) text.append(u",", 1);
        // Expert names are read back decoded: a "%" is written as its escape. A "," or "/"
        // cannot be written in a name. Units above all three ("0" and beyond) are passed over.
        size_type run = 0;
        for (size_type k = 0; k < name.length; ++k) {
            const char16_t unit = name.text[k];
            if (unit > u'/') continue;
            if (unit == u',' || unit == u'/') return vqSysErr_InvalidItemUri;
            if (unit != u'%') continue;
            text.append(name.text + run, k - run);
            AppendEscape(text, u'%');
            run = k + 1;
        }
        text.append(name.text + run, name.length - run);
    }
    // A segment made of the empty name alone, which the reader takes back as the empty name.
    if (expertCount == 1 && expertAt(0).length == 0) text.append(u"%00", 3);
    text.append(u"/", 1);
    for (size_type i = 0; i < itemCount; ++i) {
        if (i != 0) text.append(u",", 1);
        AppendEncoded(text, itemAt(i));
    }
    if (itemCount == 1 && itemAt(0).length == 0) text.append(u"%00", 3);
    out.swap(text);
    return S_OK;
}

NameText TextOf(const WideString& s) {
    return NameText{s.c_str(), s.length()};
}

}  // namespace

uint32_t CvqUriManager::HexDigitValue(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    ThrowInvalidItemUri();
}

void CvqUriManager::EncodeURI(WideString& text) {
    if (text.find_first_of(s_charactersToEncode) == WideString::npos) return;
    WideString out;
    for (size_type i = 0; i < text.length(); ++i) {
        const char16_t unit = text[i];
        if (s_charactersToEncode.find(unit) != WideString::npos) {
            AppendEscape(out, unit);
        } else {
            out.append(&text[i], 1);
        }
    }
    text.swap(out);
}

void CvqUriManager::DecodeURI(WideString& text) {
    if (text.find(u'%') == WideString::npos) return;
    // Left to right; a decoded unit is never read again, and the unit after "%00" is read as
    // the next unit of the text.
    WideString out;
    const size_type n = text.length();
    for (size_type i = 0; i < n; ++i) {
        const char16_t unit = text[i];
        if (unit != u'%') {
            out.append(&text[i], 1);
            continue;
        }
        if (n - i - 1 < 2) ThrowInvalidItemUri();
        const uint32_t value = 16 * HexDigitValue(text[i + 1]) + HexDigitValue(text[i + 2]);
        if (value != 0) {
            const char16_t decoded = static_cast<char16_t>(value);
            out.append(&decoded, 1);
        }
        i += 2;
    }
    text.swap(out);
}

void CvqUriManager::SplitAndDecode(const WideString& segment, StringVector& out) {
    if (segment.empty()) ThrowInvalidItemUri();
    size_type start = 0;
    for (;;) {
        const size_type comma = segment.find(u',', start);
        const size_type end = comma == WideString::npos ? segment.length() : comma;
        WideString name(segment.c_str() + start, end - start);
        DecodeURI(name);
        out.push_back(name);
        if (comma == WideString::npos) return;
        start = comma + 1;
    }
}

HRESULT CvqUriManager::ParseUri(const WideString& text, Halden::CzrSystemUrl& url, StringVector& experts,
                                StringVector* items, bool ignoreItemNames) {
    experts.clear();
    if (items != nullptr) items->clear();
    return Parse(text, url, &experts, items, ignoreItemNames);
}

HRESULT CvqUriManager::CheckUri(const WideString& text, Halden::CzrSystemUrl& url) {
    return Parse(text, url, nullptr, nullptr, true);
}

HRESULT CvqUriManager::Parse(const WideString& text, Halden::CzrSystemUrl& url, StringVector* experts,
                             StringVector* items, bool ignoreItemNames) {
    // The result of a URI that ends before its item names.
    const HRESULT withoutItems = items != nullptr ? vqSysErr_InvalidItemUri : S_OK;
    const size_type npos = WideString::npos;
    try {
        if (text.find(u'/') == npos) {
            url = Halden::CzrSystemUrl(text);
            return withoutItems;
        }
        const size_type scheme = FindDoubleSlash(text);
        if (scheme == npos) return vqSysErr_InvalidItemUri;
        const size_type split = text.find(u'/', scheme + 2);
        if (split == npos) {
            url = Halden::CzrSystemUrl(text);
            return withoutItems;
        }
        SetSystemUrlBefore(url, text, split);

        const size_type expertsStart = split + 1;
        if (expertsStart == text.length()) return withoutItems;
        const size_type expertsEnd = text.find(u'/', expertsStart);
        if (experts != nullptr) {
            SplitAndDecode(text.substr(expertsStart, expertsEnd == npos ? npos : expertsEnd - expertsStart),
                           *experts);
        } else {
            CheckSegment(text, expertsStart, expertsEnd == npos ? text.length() : expertsEnd);
        }
        if (expertsEnd == npos) return withoutItems;

        const size_type itemsStart = expertsEnd + 1;
        if (itemsStart == text.length()) return withoutItems;
        if (text.find(u'/', itemsStart) != npos) return vqSysErr_InvalidItemUri;
        if (items == nullptr) return ignoreItemNames ? S_OK : vqSysErr_InvalidItemUri;
        SplitAndDecode(text.substr(itemsStart), *items);
        return items->size() != experts->size() ? vqSysErr_InvalidItemUri : S_OK;
    } catch (long hr) {
        return static_cast<HRESULT>(hr);
    }
}

HRESULT CvqUriManager::BuildUri(const Halden::CzrSystemUrl& url, const StringVector& experts,
                                const StringVector& items, WideString& out) {
    return BuildUriFrom(
        url, experts.size(), [&](size_type i) { return TextOf(experts[i]); }, items.size(),
        [&](size_type i) { return TextOf(items[i]); }, out);
}

HRESULT CvqUriManager::BuildUri(const Halden::CzrSystemUrl& url, const WideString& expert,
                                const WideString& item, WideString& out) {
    return BuildUriFrom(
        url, 1, [&](size_type) { return TextOf(expert); }, 1, [&](size_type) { return TextOf(item); }, out);
}

namespace {

// SortDriverSlots over the access's road; answers the slot count it read. The exchanges are
// written through the interface (a bag of this module takes its held lock again).
LONG SortSlots(const zr::property::BagAccess& access) {
    IvqSysPropertyBag* bag = access.Bag();
    auto readInteger = [&access](vqSysAttributeTagID tag, LONG* value) { return access.GetInteger(tag, value); };
    LONG n = 0;
    ThrowIfFailed(readInteger(vqSysAttrTag_NumberOfDrivers, &n));
    const uint32_t count = zr::property::ElementCount(n);
    // Exchanges neighbours until no slot has a greater precedence than the one before it.
    // After an exchange at i the slots before i - 1 are still in order, so the scan resumes
    // at i - 1: the same exchanges as restarting from the first slot, without the rescans.
    uint32_t i = 1;
    while (i < count) {
        LONG before = 0;
        LONG here = 0;
        ThrowIfFailed(readInteger(vqSysAttrTag_DriverPrecedence0 + i - 1, &before));
        ThrowIfFailed(readInteger(vqSysAttrTag_DriverPrecedence0 + i, &here));
        if (here > before) {
            ExchangeSlots(bag, i - 1, i);
            if (i > 1) --i;
        } else {
            ++i;
        }
    }
    return n;
}

}  // namespace

void CvqUriManager::SortDriverSlots(IvqSysPropertyBag* bag) {
    const zr::property::BagAccess access(bag);
    SortSlots(access);
}

HRESULT CvqUriManager::UpdateItemUri(const Halden::CzrSystemUrl& url, IvqSysPropertyBag* bag) {
    if (bag == nullptr) return E_POINTER;
    // One road for the whole stamping, under the bag's batch lock (property/BagAccess.h).
    const zr::property::BagAccess access(bag, zr::property::BagAccess::k_LockAny);
    const bool inPlace = access.Held() != nullptr;
    return ZRInterfaceCall([&]() -> HRESULT {
        LONG n = SortSlots(access);
        HRESULT hr = S_OK;
        // A bag of this module, its batch lock held, still has the count the sort read: the
        // exchanges write slot elements only. Any other bag is asked again.
        if (!inPlace && FAILED(hr = access.GetInteger(vqSysAttrTag_NumberOfDrivers, &n))) {
            return hr;
        }
        if (n <= 0) return E_FAIL;
        const uint32_t count = zr::property::ElementCount(n);
        // Each slot's expert name then item id, as the bag gives them (read in place from a bag
        // of this module, copied from any other); a name ends at its first null unit.
        constexpr uint32_t k_FewSlots = 4;
        std::vector<CzrBStr> copies;
        NameText fewTexts[2 * k_FewSlots];
        std::vector<NameText> manyTexts;
        NameText* texts = fewTexts;
        if (count > k_FewSlots) {
            manyTexts.resize(2 * static_cast<size_t>(count));
            texts = manyTexts.data();
        }
        if (!inPlace) copies.resize(2 * static_cast<size_t>(count));
        size_t units = 0;
        for (size_t k = 0; k < 2 * static_cast<size_t>(count); ++k) {
            const vqSysAttributeTagID base = k % 2 == 0 ? vqSysAttrTag_DriverExpertName0 : vqSysAttrTag_DriverItemId0;
            const vqSysAttributeTagID tag = base + static_cast<uint32_t>(k / 2);
            const OLECHAR* text = nullptr;
            if (FAILED(hr = access.GetText(tag, inPlace ? nullptr : std::addressof(copies[k]), &text))) return hr;
            if (text == nullptr) text = u"";
            texts[k] = NameText{text, zr::kel::detail::TextLength(text)};
            units += texts[k].length + 1;
        }
        // The text is built in a buffer each thread keeps, then copied once into the bag (into
        // the store of a bag of this module, else into a length-prefixed string it is given).
        static thread_local UriText t_text;
        UriText& text = t_text;
        struct KeptRoom {
            UriText& text;
            ~KeptRoom() { text.Bound(CvqUriManager::k_KeptUriUnits); }
        } keptRoom{text};
        if (FAILED(hr = BuildUriFrom(
                       url, count, [texts](size_type i) { return texts[2 * static_cast<size_t>(i)]; }, count,
                       [texts](size_type i) { return texts[2 * static_cast<size_t>(i) + 1]; }, text,
                       units + url.GetHost().length() + 16))) {
            return hr;
        }
        hr = access.SetText(vqSysAttrTag_ItemURI, text.data(), static_cast<uint32_t>(text.size()));
        return FAILED(hr) ? hr : S_OK;
    });
}
