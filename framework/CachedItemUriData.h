// The parsed item URI of a bag that a client refreshes often: kept by the framework object from
// BeginCachingPropertyBagUriData to EndCachingPropertyBagUriData, so that a refresh of that bag
// neither reads nor splits its item URI again. The record is shared between the cache and the
// refreshes in progress: removing the bag from the cache during a refresh is safe.
#ifndef ZR_FRAMEWORK_CACHEDITEMURIDATA_H
#define ZR_FRAMEWORK_CACHEDITEMURIDATA_H

#include <mutex>

#include "experts/ExpertManager.h"
#include "kel/Noncopyable.h"
#include "kel/SmartPtr.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "property/CzrSystemUrl.h"

class CachedItemUriData : public zr::kel::RefCountedThreadSafePolicy, public zr::kel::Noncopyable {
public:
    using NameList = zr::kel::Vector<zr::kel::WideString>;
    using RecordList = ExpertManager::RecordList;

    CachedItemUriData() = default;
    ~CachedItemUriData() override = default;

    // The target of the item URI (the local system once cached).
    Halden::CzrSystemUrl m_systemUrl;
    // The experts named in the item URI and, parallel to them, the item names.
    NameList m_expertNames;
    NameList m_itemNames;

    // The records of the named experts, in name order: looked up by the first refresh through
    // this record and kept. Two threads refreshing the same cached bag for the first time at
    // once look them up one after the other; a failed look-up leaves the list empty, so the
    // next refresh tries again. Failures are thrown as a long.
    const RecordList& Experts() {
        std::lock_guard<std::mutex> hold(fillLock_);
        if (experts_.empty()) {
            RecordList found = ExpertManager::GetExpertsByName(m_expertNames);
            experts_.swap(found);
        }
        return experts_;
    }

private:
    // Guards only the first fill of the list; a filled list is never changed again, so the
    // reference handed out stays valid while the record lives.
    std::mutex fillLock_;
    RecordList experts_;
};

#endif  // ZR_FRAMEWORK_CACHEDITEMURIDATA_H
