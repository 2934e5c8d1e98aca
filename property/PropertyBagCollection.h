// The collection of property bags that travels between experts, the framework and clients:
// bags in insertion order, one reference each, a matching policy that decides when two bags
// describe the same item, and the collection itself as the enumerator of its bags.
//
// Every collection method holds the collection lock for its whole body, except
// SetExpertMatchingPolicy (one atomic store), FilterItemsAndProperties, which takes the
// lock only to take a snapshot of the bags and matches them without it, and VisitHeld, for a
// collection no other thread reaches yet. The enumerator's
// Next, Skip and Reset take no lock: an enumeration is driven by one thread at a time and
// the collection must not change meanwhile. Lock order: the collection lock before the lock
// of any bag a method reads or changes.
#ifndef ZR_PROPERTY_PROPERTYBAGCOLLECTION_H
#define ZR_PROPERTY_PROPERTYBAGCOLLECTION_H

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "com/ZREnumOnSTL.h"
#include "kel/Noncopyable.h"
#include "kel/osdep/CriticalSection.h"
#include "property/BagMerge.h"
#include "property/HeldBagIndex.h"
#include "property/ItemMatching.h"
#include "trace/ContainedRelease.h"
#include "vqSysEnumerators.h"
#include "vqSysPropertyBagCollection.h"

class PropertyBagCollection;

using PropertyBagList = std::list<IvqSysPropertyBag*>;

class PropertyBagCollection
    : public CZRComEnumOnSTL<IvqSysEnumPropertyBag, &IID_IvqSysEnumPropertyBag, IvqSysPropertyBag*,
                             PropertyBagCollection, PropertyBagList>,
      public IvqSysPropertyBagCollection4,
      public zr::kel::Noncopyable {
public:
    PropertyBagCollection();
    ~PropertyBagCollection();

    ZR_BEGIN_COM_MAP(PropertyBagCollection)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBagCollection)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBagCollection2)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBagCollection3)
    ZR_COM_INTERFACE_ENTRY(IvqSysPropertyBagCollection4)
    ZR_COM_INTERFACE_ENTRY(IvqSysEnumPropertyBag)
    ZR_END_COM_MAP()

    // The enumerator's element rule: a bag is handed out with a reference of its own and
    // destroyed by Release.
    static HRESULT copy(IvqSysPropertyBag** dest, IvqSysPropertyBag* const* src) {
        *dest = ComAddRef(*src);
        return S_OK;
    }
    static void destroy(IvqSysPropertyBag** p) {
        IvqSysPropertyBag* bag = *p;
        *p = nullptr;
        // The bag may be an expert's or a client's object, released in a destructor too.
        zr::trace::ReleaseContained(bag);
    }

    // IvqSysEnumPropertyBag. Next hands out the held bags from the position; Clone is a new
    // collection holding the same bags, at its first bag.
    HRESULT Next(ULONG count, IvqSysPropertyBag** bags, ULONG* fetched) override;
    HRESULT Clone(IvqSysEnumPropertyBag** copy) override;

    // IvqSysPropertyBagCollection
    HRESULT FindPropertyBag(IvqSysPropertyBag* bag, BOOL* hasNewExpert, IvqSysPropertyBag** found) override;
    HRESULT FindPropertyBagForURI(const OLECHAR* itemURI, BOOL* partialMatch,
                                  IvqSysPropertyBag** found) override;
    HRESULT AddPropertyBag(IvqSysPropertyBag* bag) override;
    HRESULT MergePropertyBags(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                              BOOL overwrite) override;
    HRESULT RemovePropertyBag(IvqSysPropertyBag* bag) override;
    // IvqSysPropertyBagCollection2
    HRESULT RemoveExpertsFromPropertyBag(IvqSysPropertyBag* bag, ULONG count,
                                         const OLECHAR* const* expertNames, BOOL* wouldRemoveAll) override;
    // IvqSysPropertyBagCollection3
    HRESULT SetExpertMatchingPolicy(vqSysExpertMatchingPolicy policy) override;
    HRESULT FilterItemsAndProperties(vqSysFilterMode mode, IvqSysPropertyBag* filterBag,
                                     IvqSysEnumPropertyBag** matches) override;
    // IvqSysPropertyBagCollection4
    HRESULT MergePropertyBagsWithMode(IvqSysPropertyBag* source, IvqSysPropertyBag* destination,
                                      vqSysMergeOverwriteMode mode, BOOL checkMember) override;

    // A new empty collection with one reference, policy 1, enumerating its own list from the
    // start, kept alive owner (may be null). Without `indexed` every search reads every held
    // bag in turn (the plain algorithm, for comparison). Failures thrown as a long.
    static CZRComObject<PropertyBagCollection>* Create(IUnknown* owner = nullptr, bool indexed = true);

    // The collection's identity (its collection interface).
    IUnknown* Identity() { return static_cast<IvqSysPropertyBagCollection*>(this); }

    // FindPropertyBag without a reference: the held bag of the same item as `bag`, valid while
    // the collection holds it, or null when there is none or `bag` cannot be read.
    IvqSysPropertyBag* FindHeld(IvqSysPropertyBag* bag);
    // Empties the collection into `bags`, in list order, each with the reference the
    // collection held: the caller releases them. Throws std::bad_alloc, the collection then
    // unchanged.
    void TakeHeld(std::vector<IvqSysPropertyBag*>* bags);

    // Appends a bag the caller has just looked for here with FindHeld and not found, without
    // looking again, taking the caller's reference over: on S_OK the collection holds `bag`
    // with the reference the caller had; on a failure the caller still holds it.
    HRESULT AppendUnfound(IvqSysPropertyBag* bag);

    // Calls `visit(bag)` for each held bag in list order, without a reference: the collection
    // holds them. Takes no lock, so only for a collection no other thread reaches yet (one
    // being built), and `visit` must not change the collection.
    template <class F>
    void VisitHeld(F&& visit) {
        for (IvqSysPropertyBag* bag : bags_) visit(bag);
    }
    // True when the collection holds no bag.
    bool Empty();

    // The automatic merge into a bag the caller has just found here (MergePropertyBagsWithMode
    // without its membership check).
    HRESULT MergeIntoFound(IvqSysPropertyBag* source, IvqSysPropertyBag* destination);

private:
    // Appends with a new reference and moves the enumeration back to the first bag. Takes
    // the lock. Throws std::bad_alloc, the collection then unchanged.
    void Append(IvqSysPropertyBag* bag);
    // `taken`: the bag comes with the reference the collection keeps.
    void AppendLocked(IvqSysPropertyBag* bag, bool taken = false);
    HRESULT Merge(IvqSysPropertyBag* source, IvqSysPropertyBag* destination, vqSysMergeOverwriteMode mode,
                  BOOL checkMember);
    // The first entry holding this pointer.
    bool FindEntry(IvqSysPropertyBag* bag, PropertyBagList::iterator* entry);
    zr::property::HeldBags Held();

    zr::kel::osdep::CriticalSection lock_;
    PropertyBagList bags_;
    std::atomic<int32_t> policy_{vqSysExpertMatching_FirstExpertDecides};
    std::unique_ptr<zr::property::HeldBagIndex> index_;
};

#endif  // ZR_PROPERTY_PROPERTYBAGCOLLECTION_H
