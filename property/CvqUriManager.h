// Item URIs: the system URL, "/", the experts' programmatic names joined by ",", "/", and the
// experts' own item names, percent-encoded and joined by ",", the n-th item name belonging to
// the n-th expert. Also the stamping of a bag's item URI from its driver slots.
#ifndef ZR_PROPERTY_CVQURIMANAGER_H
#define ZR_PROPERTY_CVQURIMANAGER_H

#include <cstddef>
#include <cstdint>

#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "property/CzrSystemUrl.h"
#include "vqSysAttributeTags.h"
#include "vqSysPropertyBag.h"

class CvqUriManager {
public:
    using StringVector = zr::kel::Vector<zr::kel::WideString>;

    // Driver slots are array elements: slot i of an array is its base tag plus i, and an
    // array has no element past this index.
    static constexpr uint32_t k_LastSlotIndex = vqSysAttrTag_MaxArrayIndex;

    // Splits an item URI. Both name vectors are cleared first; items is null when the caller
    // wants no item names. A URI that names items while none are wanted is accepted only with
    // ignoreItemNames set. Malformed text, bad escapes, an empty name list and name lists of
    // different lengths give vqSysErr_InvalidItemUri; the system URL is neither decoded nor
    // judged here. Memory exhaustion is thrown.
    static HRESULT ParseUri(const zr::kel::WideString& text, Halden::CzrSystemUrl& url, StringVector& experts,
                            StringVector* items, bool ignoreItemNames);
    // ParseUri with no item names wanted and ignoreItemNames set, for a caller that needs the
    // system URL and the result only: the expert names are checked, not made.
    static HRESULT CheckUri(const zr::kel::WideString& text, Halden::CzrSystemUrl& url);

    // Writes an item URI. An invalid system URL, no expert at all, and an expert name holding
    // "," or "/" give vqSysErr_InvalidItemUri. Item names are encoded; a "%" in an expert name
    // is written "%25", and a list made of one empty name is written "%00", so that every text
    // written reads back into the same names. The two lists' lengths are not compared.
    static HRESULT BuildUri(const Halden::CzrSystemUrl& url, const StringVector& experts,
                            const StringVector& items, zr::kel::WideString& out);
    static HRESULT BuildUri(const Halden::CzrSystemUrl& url, const zr::kel::WideString& expert,
                            const zr::kel::WideString& item, zr::kel::WideString& out);

    // Every unit of s_charactersToEncode becomes "%" and two upper-case hexadecimal digits of
    // its low byte.
    static void EncodeURI(zr::kel::WideString& text);
    // Every "%" and two hexadecimal digits (either case) become the unit of that value; "%00"
    // becomes nothing. A "%" without two digits throws vqSysErr_InvalidItemUri as a long.
    static void DecodeURI(zr::kel::WideString& text);
    // Cuts a segment at every "," (empty pieces kept) and appends each piece decoded. An empty
    // segment throws vqSysErr_InvalidItemUri as a long.
    static void SplitAndDecode(const zr::kel::WideString& segment, StringVector& out);
    // The value of a hexadecimal digit; any other unit throws vqSysErr_InvalidItemUri.
    static uint32_t HexDigitValue(char16_t unit);

    // Sorts the bag's driver slots (SortDriverSlots), then writes its vqSysAttrTag_ItemURI
    // from the slots' expert names and item ids, under the bag's batch lock when it has one.
    // Every failure is the result; E_FAIL for a slot count of 0 or less.
    // The text is built in a buffer each thread keeps, whose room serves the next URI while it
    // holds at most k_KeptUriUnits units; a longer URI's room is given back at once.
    static HRESULT UpdateItemUri(const Halden::CzrSystemUrl& url, IvqSysPropertyBag* bag);
    static constexpr size_t k_KeptUriUnits = 1024;
    // Orders the driver slots by descending precedence; slots of equal precedence keep their
    // order. Failures are thrown as a long.
    static void SortDriverSlots(IvqSysPropertyBag* bag);

private:
    static HRESULT Parse(const zr::kel::WideString& text, Halden::CzrSystemUrl& url, StringVector* experts,
                         StringVector* items, bool ignoreItemNames);

public:
    // The units that item names carry encoded: ",", "/" and "%" (set at module start).
    static zr::kel::WideString s_charactersToEncode;
};

#endif  // ZR_PROPERTY_CVQURIMANAGER_H
