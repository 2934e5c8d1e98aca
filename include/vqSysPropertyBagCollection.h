// Collections of property bags: the container in which bags travel between experts, the
// framework and clients. A collection recognises bags that describe the same item, merges
// them, filters them, and is also the enumerator of its bags (IvqSysEnumPropertyBag).
//
// A collection holds one reference to each bag, in insertion order; adding or removing a bag
// moves its enumeration back to the first bag. A bag handed out carries one reference for the
// caller. A null required pointer answers E_POINTER. Every method may be called from any
// thread; each takes the collection's lock (but SetExpertMatchingPolicy and
// FilterItemsAndProperties).
#ifndef ZROSTRA_VQSYSPROPERTYBAGCOLLECTION_H
#define ZROSTRA_VQSYSPROPERTYBAGCOLLECTION_H

#include "vqSysEnumerators.h"
#include "vqSysPropertyBag.h"
#include "vqSysUnknown.h"

// When two bags describe the same item, judged by the GUIDs the experts give the item in
// their driver slots.
enum vqSysExpertMatchingPolicy : int32_t {
    // One slot GUID shared by both bags suffices.
    vqSysExpertMatching_AnySharedGuid = 0,
    // The first slot whose expert has a GUID in both bags decides (the default).
    vqSysExpertMatching_FirstExpertDecides = 1,
    // Every slot whose expert has a GUID in both bags must agree.
    vqSysExpertMatching_AllExpertsAgree = 2,
};

// How a merge treats a tag that both bags hold.
enum vqSysMergeOverwriteMode : int32_t {
    // Every merged tag of the source overwrites the destination.
    vqSysMergeOverwrite_Always = 0,
    // On a conflict the source value wins (the tag is recorded as a conflict).
    vqSysMergeOverwrite_SourceWins = 1,
    // On a conflict the destination value stays (the tag is recorded as a conflict).
    vqSysMergeOverwrite_DestinationStays = 2,
    // 1 or 2, chosen from the driver slots of the two bags.
    vqSysMergeOverwrite_Automatic = 3,
};

// How a bag is tested against a filter (template) bag. At framework instantiation it also
// selects experts: 1 and 2 the listed ones, 3 all but the listed ones.
enum vqSysFilterMode : int32_t {
    // Every template tag present in the bag with an equal value.
    vqSysFilter_AllEqual = 1,
    // At least one template tag equal.
    vqSysFilter_AnyEqual = 2,
    // No template tag equal.
    vqSysFilter_NoneEqual = 3,
    // Every template tag present, whatever its type and value.
    vqSysFilter_AllPresent = 4,
};

struct IvqSysPropertyBagCollection : IUnknown {
    // The held bag that describes the same item as `bag` (one reference), or
    // vqSysErr_ItemNotFound. hasNewExpert (optional) is TRUE when `bag` has a driver slot of an
    // expert the found bag lacks.
    virtual HRESULT FindPropertyBag(IvqSysPropertyBag* bag, BOOL* hasNewExpert,
                                    IvqSysPropertyBag** found) = 0;
    // The first held bag whose item URI shares an expert and item name with itemURI;
    // partialMatch is TRUE when not every expert of itemURI was matched.
    virtual HRESULT FindPropertyBagForURI(const OLECHAR* itemURI, BOOL* partialMatch,
                                          IvqSysPropertyBag** found) = 0;
    // Appends the bag (with a reference of its own) unless the same item is already held
    // (E_FAIL).
    virtual HRESULT AddPropertyBag(IvqSysPropertyBag* bag) = 0;
    // MergePropertyBagsWithMode(source, destination, overwrite ? 0 : 3, TRUE).
    virtual HRESULT MergePropertyBags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                                      BOOL overwrite) = 0;
    // Removes the bag and releases it; vqSysErr_ItemNotFound when it is not held.
    virtual HRESULT RemovePropertyBag(IvqSysPropertyBag* bag) = 0;
};

struct IvqSysPropertyBagCollection2 : IvqSysPropertyBagCollection {
    // Removes the named experts' driver slots from a held bag (vqSysErr_ItemNotFound when it is
    // not held; E_FAIL for a count of 0). S_FALSE, with wouldRemoveAll TRUE and the bag
    // unchanged, when every slot belongs to a named expert.
    virtual HRESULT RemoveExpertsFromPropertyBag(IvqSysPropertyBag* bag, ULONG count,
                                                 const OLECHAR* const* expertNames, BOOL* wouldRemoveAll) = 0;
};

struct IvqSysPropertyBagCollection3 : IvqSysPropertyBagCollection2 {
    // 0, 1 or 2; another value gives vqSysErr_InvalidMode and keeps the policy.
    virtual HRESULT SetExpertMatchingPolicy(vqSysExpertMatchingPolicy policy) = 0;
    // A new collection of the held bags that match filterBag under mode (S_OK), or S_FALSE and
    // a null output when none matches.
    virtual HRESULT FilterItemsAndProperties(vqSysFilterMode mode, IvqSysPropertyBag* filterBag,
                                             IvqSysEnumPropertyBag** matches) = 0;
};

struct IvqSysPropertyBagCollection4 : IvqSysPropertyBagCollection3 {
    // Merges the whole source into the destination, which must offer IvqSysPropertyBag4 (else
    // E_POINTER) and, when checkMember is non-zero, be held by this collection (else
    // vqSysErr_ItemNotFound): its driver slots, then its other tags as `mode` says, the item
    // URI rebuilt; the destination has no changed mark afterwards. vqSysErr_InvalidMode for a
    // mode outside 0..3; a tag the destination holds with another type fails the merge with
    // vqSysErr_PropertyTypeMismatch.
    virtual HRESULT MergePropertyBagsWithMode(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                                              vqSysMergeOverwriteMode mode, BOOL checkMember) = 0;
};

// A new empty collection in *collection, with one reference the caller releases, tied to no
// framework object; it answers IvqSysPropertyBagCollection to IvqSysPropertyBagCollection4 and
// IvqSysEnumPropertyBag. S_OK; E_POINTER for a null pointer; E_OUTOFMEMORY.
ZRSYS_API HRESULT zrsysCreatePropertyBagCollection(IvqSysPropertyBagCollection** collection);

#endif  // ZROSTRA_VQSYSPROPERTYBAGCOLLECTION_H
