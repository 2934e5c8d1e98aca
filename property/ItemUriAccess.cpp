// Local item URIs: "//localhost", "/", the expert names joined by ",", "/", the item names
// (with "," and "/" percent-encoded) joined by ",". This unit reads and writes them for the
// collection until the full item-URI unit with its system URLs is part of the module.
#include "property/ItemUriAccess.h"

#include <new>

#include "property/DriverSlots.h"

namespace zr {
namespace property {

namespace {

using zr::kel::WideString;
using zr::kel::Vector;

[[noreturn]] void ThrowInvalidUri() { throw static_cast<long>(vqSysErr_InvalidItemUri); }

int HexDigitValue(char16_t u) {
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    ThrowInvalidUri();
}

void DecodeUri(WideString& s) {
    WideString::size_type pos = 0;
    for (;;) {
        pos = s.find(u'%', pos);
        if (pos == WideString::npos) return;
        if (s.length() - pos < 3) ThrowInvalidUri();
        const int value = 16 * HexDigitValue(s[pos + 1]) + HexDigitValue(s[pos + 2]);
        const char16_t unit = static_cast<char16_t>(value);
        s.replace(pos, 3, value == 0 ? WideString() : WideString(1, unit));
        pos += 1;
    }
}

void EncodeUri(WideString& s) {
    static const char16_t* const digits = u"0123456789ABCDEF";
    for (WideString::size_type pos = 0; pos < s.length(); ++pos) {
        const char16_t u = s[pos];
        if (u != u',' && u != u'/') continue;
        char16_t code[3] = {u'%', digits[(u >> 4) & 0xF], digits[u & 0xF]};
        s.replace(pos, 1, WideString(code, 3));
    }
}

void SplitAndDecode(const WideString& segment, Vector<WideString>& out) {
    if (segment.empty()) ThrowInvalidUri();
    WideString::size_type start = 0;
    for (;;) {
        const WideString::size_type comma = segment.find(u',', start);
        WideString piece = segment.substr(start, comma == WideString::npos ? WideString::npos : comma - start);
        DecodeUri(piece);
        out.push_back(piece);
        if (comma == WideString::npos) return;
        start = comma + 1;
    }
}

// The host of a system text: the text after "//", "localhost" when empty.
WideString HostOf(const WideString& system) {
    WideString host = system.length() >= 2 && system[0] == u'/' && system[1] == u'/' ? system.substr(2) : system;
    if (host.empty()) host = u"localhost";
    return host;
}

HRESULT Parse(const WideString& text, ItemUriParts* parts, bool wantItemNames) {
    const HRESULT noItems = wantItemNames ? vqSysErr_InvalidItemUri : S_OK;
    parts->experts.clear();
    parts->items.clear();
    parts->system = WideString();
    if (text.find(u'/') == WideString::npos) {
        parts->system = text;
        return noItems;
    }
    const WideString::size_type twoSlashes = text.find(WideString(u"//"));
    if (twoSlashes == WideString::npos) return vqSysErr_InvalidItemUri;
    const WideString::size_type slash = text.find(u'/', twoSlashes + 2);
    if (slash == WideString::npos) {
        parts->system = text;
        return noItems;
    }
    parts->system = text.substr(0, slash);
    if (slash + 1 >= text.length()) return noItems;
    const WideString::size_type expertEnd = text.find(u'/', slash + 1);
    SplitAndDecode(text.substr(slash + 1, expertEnd == WideString::npos ? WideString::npos : expertEnd - slash - 1),
                   parts->experts);
    if (expertEnd == WideString::npos || expertEnd + 1 >= text.length()) return noItems;
    const WideString items = text.substr(expertEnd + 1);
    if (items.find(u'/') != WideString::npos) return vqSysErr_InvalidItemUri;
    if (!wantItemNames) return S_OK;
    SplitAndDecode(items, parts->items);
    return parts->items.size() == parts->experts.size() ? S_OK : vqSysErr_InvalidItemUri;
}

HRESULT BuildUri(const WideString& system, const Vector<WideString>& experts, const Vector<WideString>& items,
                 WideString& out) {
    out = WideString(u"//") + HostOf(system);
    out += u"/";
    for (zr::kel::size_type i = 0; i < experts.size(); ++i) {
        if (experts[i].find(u',') != WideString::npos || experts[i].find(u'/') != WideString::npos) {
            return vqSysErr_InvalidItemUri;
        }
        if (i != 0) out += u",";
        out += experts[i];
    }
    out += u"/";
    for (zr::kel::size_type i = 0; i < items.size(); ++i) {
        WideString name = items[i];
        EncodeUri(name);
        if (i != 0) out += u",";
        out += name;
    }
    return S_OK;
}

// The value an absent element of a slot array stands for while slots are exchanged; the
// three string arrays have none.
bool SlotDefault(vqSysAttributeTagID base, TypedValue* v) {
    switch (base) {
        case vqSysAttrTag_DriverItemGuid0:
            v->type = vqSysAttrType_GUID;
            v->g = GUID{};
            return true;
        case vqSysAttrTag_DriverPrecedence0:
            v->type = vqSysAttrType_Integer;
            v->i = 0;
            return true;
        case vqSysAttrTag_DriverVersion0:
            v->type = vqSysAttrType_UnsignedInteger;
            v->u = 0x00010000u;
            return true;
        case vqSysAttrTag_DriverFlag0:
            v->type = vqSysAttrType_Boolean;
            v->b = 0;
            return true;
    }
    return false;
}

void ReadSlotElement(IvqSysPropertyBag* bag, const SlotArray& array, uint32_t slot, TypedValue* v) {
    const HRESULT hr = ReadTyped(bag, array.base + slot, array.type, v);
    if (SUCCEEDED(hr)) return;
    if (!SlotDefault(array.base, v)) ThrowIfFailed(hr);
}

void ExchangeSlots(IvqSysPropertyBag* bag, uint32_t a, uint32_t b) {
    static const vqSysAttributeTagID order[7] = {
        vqSysAttrTag_DriverItemId0,   vqSysAttrTag_DriverExpertName0, vqSysAttrTag_DriverUserAlias0,
        vqSysAttrTag_DriverItemGuid0, vqSysAttrTag_DriverPrecedence0, vqSysAttrTag_DriverVersion0,
        vqSysAttrTag_DriverFlag0};
    for (vqSysAttributeTagID base : order) {
        const SlotArray* array = nullptr;
        for (const SlotArray& s : k_SlotArrays) {
            if (s.base == base) array = &s;
        }
        TypedValue va, vb;
        ReadSlotElement(bag, *array, a, &va);
        ReadSlotElement(bag, *array, b, &vb);
        ThrowIfFailed(WriteTyped(bag, base + a, vb));
        ThrowIfFailed(WriteTyped(bag, base + b, va));
    }
}

void SortDriverSlots(IvqSysPropertyBag* bag) {
    LONG count = 0;
    ThrowIfFailed(bag->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &count));
    const uint32_t n = ElementCount(count);
    uint32_t i = 1;
    while (i < n) {
        LONG before = 0;
        LONG current = 0;
        ThrowIfFailed(bag->GetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i - 1, &before));
        ThrowIfFailed(bag->GetIntegerProperty(vqSysAttrTag_DriverPrecedence0 + i, &current));
        if (current > before) {
            ExchangeSlots(bag, i - 1, i);
            i = 1;
        } else {
            ++i;
        }
    }
}

}  // namespace

HRESULT SplitItemUri(const OLECHAR* text, ItemUriParts* parts, bool wantItemNames) {
    const WideString whole(text);
    try {
        return Parse(whole, parts, wantItemNames);
    } catch (long hr) {
        return static_cast<HRESULT>(hr);
    }
}

bool SameSystem(const ItemUriParts& a, const ItemUriParts& b) { return HostOf(a.system) == HostOf(b.system); }

HRESULT RestampItemUri(const ItemUriParts& parts, IvqSysPropertyBag* bag) {
    return ZRInterfaceCall([&]() -> HRESULT {
        BatchLock lock(bag);
        SortDriverSlots(bag);
        LONG count = 0;
        ThrowIfFailed(bag->GetIntegerProperty(vqSysAttrTag_NumberOfDrivers, &count));
        if (count <= 0) return E_FAIL;
        const uint32_t n = ElementCount(count);
        Vector<WideString> experts;
        Vector<WideString> items;
        for (uint32_t i = 0; i < n; ++i) {
            CzrBStr expert;
            CzrBStr item;
            ThrowIfFailed(bag->GetStringProperty(vqSysAttrTag_DriverExpertName0 + i, &expert));
            ThrowIfFailed(bag->GetStringProperty(vqSysAttrTag_DriverItemId0 + i, &item));
            experts.push_back(WideString(expert.get()));
            items.push_back(WideString(item.get()));
        }
        WideString uri;
        ThrowIfFailed(BuildUri(parts.system, experts, items, uri));
        return bag->SetStringProperty(vqSysAttrTag_ItemURI, uri.c_str());
    });
}

}  // namespace property
}  // namespace zr
